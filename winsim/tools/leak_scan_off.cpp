// The machine's tools are short runs, started many times over by scripts and tests; the library code they
// run is leak-checked where its own tests run it. Their runs skip the leak scan at exit, which otherwise
// costs a third of a run.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
