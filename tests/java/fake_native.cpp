// The stand-in game's native library (libfake.so): loading it is all the game asks of it.
extern "C" int fake_native_answer() {
    return 42;
}
