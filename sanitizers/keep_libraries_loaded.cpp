// Preloaded into the sanitizer runs: turns dlclose into a no-op, so that the
// OpenGL vendor library and the Mesa driver stay mapped until the process
// ends. Leak reports made at exit can then name the library an allocation
// came from, and those from inside Mesa can be suppressed by name; without
// this they show up as "<unknown module>". Built without sanitizers, since it
// is also preloaded into Xvfb and the other helpers the tests start.
extern "C" int dlclose(void *)
{
    return 0;
}
