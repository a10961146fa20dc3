#pragma once

namespace setup {

// Whether this windowed start opens the user's setup window. Only the first windowed setup
// of the session does; a later start, people's second double-click among them, brings that
// window to the front (restored when minimised) and answers false. The answer is true too
// when the first one ends meanwhile, or shows no window within a few seconds, or its window
// does not answer as the setup's within two seconds (a hung window, or another program's
// of the same class name): then two windows are better than none.
bool claim_first_window();

}  // namespace setup
