// What a write to a pipe or socket whose reader has gone does to the
// launcher.
#pragma once

namespace launcher {

// Makes such a write an error the launcher sees, rather than a signal that
// ends it before it could tell anyone. The launcher's children get the
// default back. One implementation per platform (broken_pipes_*.cpp).
void SurviveBrokenPipes();

} // namespace launcher
