// The install benchmark's yardstick for Wine's own part (tools/bench_install.py): a GUI
// program linked as the setup is that starts and ends at once. Started the same way as the
// setup, it takes what starting any Windows program under Wine takes, so the benchmark can
// tell that from what the setup itself adds.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
