#pragma once

namespace setup {

// Development builds only: when SETUP_TEST_PAINT_LOG names a file, the windowed run
// appends "start at_ms={n} unix_ms={n}" when it begins, and every paint of the window one
// line, "paint screen={n} confirm={0|1} stage={n} done={bytes}
// total={bytes} speed={bytes/s} terms={0|1} update={0|1} dpi={n} us={paint time}
// at_ms={time since the process was created} unix_ms={Unix time} cpu_ms={processor time of
// the process so far}" followed by the time of each phase of the paint ("buffer_us=",
// "fonts_us=", ... "copy_us="). The end-to-end tests wait for screens with it and the window
// benchmark reads its figures. The product executable does not contain this file.
void log_paints_from_environment();

}  // namespace setup
