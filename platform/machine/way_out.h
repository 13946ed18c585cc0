// The way out of the process (way_out.cpp): steps that must run however ruvel ends, but for
// SIGKILL: at exit(), and when SIGTERM, SIGHUP, SIGINT or SIGQUIT ends it.
#pragma once

// Runs step on every way out, once, after the steps registered later (the last registered runs
// first). On a signal the steps run in its handler, then the signal ends the process as it
// would have: each step must be async-signal-safe. At most 8 steps.
void run_on_the_way_out(void (*step)());
