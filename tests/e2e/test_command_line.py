"""Exit codes and the argument-error log of the real exe."""
import pytest

ARGUMENTS_LOG = "OrvaneKellSetup-arguments.log"
CODE = b"error.setup.root_untrusted"


@pytest.fixture
def arguments_log(temp_folder):
    log = temp_folder / ARGUMENTS_LOG
    log.unlink(missing_ok=True)
    yield log
    log.unlink(missing_ok=True)


@pytest.mark.parametrize("args", [
    ["--dir", "/S"],
    ["/S", "--dir"],
    ["--dir"],
    ["--dir", "Games"],
    ["/S", "--dir", "relative\\path"],
    ["--dir", "\\\\server\\share\\x"],
    ["--dir", "D:\\"],
    ["--dir", "D:\\Games\\..\\x"],
    ["--dir", "C:\\windows\\Orvane"],          # inside SystemRoot of the prefix
    ["--dir", "C:\\Program Files\\Orvane"],    # inside ProgramFiles
    ["/S", "--dir", "D:\\Games", "--user-data-dir=relative"],
    ["--uninstall", "--dir", "relative"],      # refused before any mode runs
])
def test_refused_custom_directory_exits_2_and_leaves_only_the_code(run_setup, arguments_log, args):
    run = run_setup(*args)
    assert run.returncode == 2
    assert arguments_log.read_bytes() == CODE


def test_a_second_refused_start_overwrites_the_log(run_setup, arguments_log):
    arguments_log.write_bytes(b"x" * 100 + b"\n")
    assert run_setup("--dir", "relative").returncode == 2
    assert arguments_log.read_bytes() == CODE
    assert run_setup("--dir", "relative").returncode == 2
    assert arguments_log.read_bytes() == CODE


@pytest.mark.parametrize("args", [
    ["/S"],
    ["/s"],
    ["/S", "--DIR", "C:\\Games\\Orvane"],
    ["/S", "--dir", "\"D:/Games/Orvane/\""],
    ["/S", "--dir", "D:\\Games", "--User-Data-Dir=relative"],   # not the user-data option
    ["/S", "--user-data-dir=relative"],                           # ignored without --dir
    ["/S", "--feed"],                                             # missing value: built-in feed
    ["--uninstall", "/S"],
    ["--uninstall", "--dir", "C:\\Games\\Orvane"],               # custom directory mode: asks nothing
])
def test_accepted_command_lines_exit_0_quickly_without_the_log(run_setup, arguments_log, args):
    run = run_setup(*args, timeout=60)
    assert run.returncode == 0
    assert not arguments_log.exists()
    assert run.seconds < 30
