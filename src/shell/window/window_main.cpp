// Entry of the window layer, resolved with dlsym by the program.
extern "C" int tamlix_window_main(int, char**) { return 1; }
