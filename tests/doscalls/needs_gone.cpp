// A module whose own dependency (libdosgone.so) is missing at run time: its
// load error must name that dependency.
extern "C" int dos_gone_value();
extern "C" int dos_needs_gone() {
    return dos_gone_value();
}
