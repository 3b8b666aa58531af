// A library the test module below needs, built where the loader cannot find it.
extern "C" int dos_gone_value() {
    return 7;
}
