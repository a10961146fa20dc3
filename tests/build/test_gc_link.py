"""cmake/gc_link.py's decisions, on map files shaped as GNU ld writes them: what the real
link may discard after the survey link, and the check that it discarded nothing reached."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
import gc_link  # noqa: E402

STDCXX = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++.a"

# A survey map: the left-out part first, then the memory map; long names wrap onto the next
# line with the address and size, as ld writes them.
SURVEY = f"""Archive member included to satisfy reference by file (symbol)

Discarded input sections

 .text$_ZN5setup6unusedEv
                0x0000000000000000       0x40 src/a.obj
 .text$_ZN12_GLOBAL__N_14helpEv
                0x0000000000000000       0x20 src/b.obj
 .text$_ZN5setup6commonEv
                0x0000000000000000       0x30 src/b.obj
 .text          0x0000000000000000      0x120 {STDCXX}(locale-inst.o)
 .text          0x0000000000000000       0x80 {STDCXX}(codecvt.o)
 .text          0x0000000000000000       0x10 src/c.obj
 .debug_info    0x0000000000000000      0x297 src/a.obj

Memory Configuration

Name             Origin             Length             Attributes
*default*        0x0000000000000000 0xffffffffffffffff

Linker script and memory map

.text           0x0000000140001000     0x2000
 .text$_ZN12_GLOBAL__N_14helpEv
                0x0000000140001000       0x20 src/a.obj
 .text$_ZN5setup6commonEv
                0x0000000140001020       0x30 src/a.obj
 .text$main     0x0000000140001050       0x60 src/a.obj
                0x0000000140001050                main
 .text          0x00000001400010b0       0x90 {STDCXX}(codecvt.o)
"""


@pytest.fixture
def survey(tmp_path):
    path = tmp_path / "survey.map"
    path.write_text(SURVEY)
    return path


def test_what_the_real_link_may_discard(survey):
    rules = gc_link.discard_rules(*gc_link.map_sections(survey))
    assert rules == sorted([
        # left out everywhere: its code, unwind entry and unwind data
        "*(.text$_ZN5setup6unusedEv)", "*(.pdata$_ZN5setup6unusedEv)", "*(.xdata$_ZN5setup6unusedEv)",
        # a library member none of whose plain code was reached
        "*libstdc++.a:locale-inst.o(.text .pdata .xdata)",
    ])
    # Not discarded: a static function left out in one object but kept under the same name
    # in another, a COMDAT copy whose twin was kept, a member of the same name as a kept
    # one, and plain code of an object outside an archive (no name to match it by alone).
    for kept in ("_GLOBAL__N_14help", "6commonEv", "codecvt.o", "c.obj"):
        assert not any(kept in rule for rule in rules), kept


def test_a_reached_section_missing_from_the_real_link_fails_it(survey, tmp_path):
    whole = tmp_path / "whole.map"
    whole.write_text(SURVEY)
    gc_link.check_nothing_reached_was_discarded(survey, whole, "setup.exe")

    short = tmp_path / "short.map"
    short.write_text(SURVEY.replace(" .text$main     0x0000000140001050       0x60 src/a.obj\n", ""))
    with pytest.raises(SystemExit, match=r"1 reached code sections were discarded, first \.text\$main of src/a\.obj"):
        gc_link.check_nothing_reached_was_discarded(survey, short, "setup.exe")
