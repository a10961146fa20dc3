// Stands in for an image decoder that another program registered for PNG and JPEG (a codec
// pack, or anything that wants to run inside other processes). It makes no class object,
// so a process that loads it carries on with the next decoder and unloads it; loading it
// sets DECOY_DECODER_LOADED in the process's environment, which outlives the library.
// Without the C runtime it imports nothing but kernel32.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ::SetEnvironmentVariableW(L"DECOY_DECODER_LOADED", L"1");
  return TRUE;
}
