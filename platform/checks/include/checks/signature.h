// Signatures: a short string that says which fault a finding is, the same on
// any run, seed, machine, address or thread id, and different for different
// faults. The sink writes "KIND:" + the detail these build (checks::Record).
// Nothing in a signature is an address, a time, a tid or a count.
#pragma once

#include "checks/threads.h"
#include "doscalls/api.h"
#include "doscalls/desktop_rect.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace checks::signature {

// How many of the library's innermost frames name a call's place.
inline constexpr size_t kTopFrames = 3;

// The file the import layer loads for a module name: "DRIXOV" ->
// "libdrixov.so".
PM_API std::string library_file(std::string_view module);

// A function's name without its namespaces but the innermost one, its
// parameters, template arguments and "(anonymous namespace)":
// "drixov::faulty_build::(anonymous namespace)::take_in_order(std::mutex&)"
// -> "faulty_build::take_in_order".
PM_API std::string function_name(std::string_view demangled);

// Where a thread is in the library: its innermost kTopFrames frames inside
// the library's module (library_file, or a versioned form of it), innermost
// first, joined by '<' ("called from"). The C++ runtime's templates inlined
// there (std::, __gnu_cxx::) are passed over. A frame without a symbol is the
// module's name; repeats of one name are one. A frame whose function is
// named `call` (the library's entry point of that call, in any namespace)
// is passed over too: the call names it already. Empty when no frame is
// the library's.
PM_API std::string library_frames(const std::vector<evidence::Frame>& frames,
                                  std::string_view library, std::string_view call = {});

// "CALL" or "CALL:f<g<h" (library_frames), for a call in flight with its
// thread's stack; "?" for a call not known.
PM_API std::string of_call(const char* call, const std::vector<evidence::Frame>& frames,
                           std::string_view library);

// Several threads' parts of one fault (a deadlock): sorted, joined by '+',
// so the same whichever thread was found first.
PM_API std::string joined(std::vector<std::string> parts);

// The class of an offset in pixels: "0", "+1..2", "-3..8", "+9..32",
// "+33..". A drag's exact offset differs from run to run; its class not.
PM_API std::string size_class(int64_t delta);

// How shown is off from client: "dx:+1..2,dy:0,size:same", or with the size
// "dx:0,dy:0,dw:-3..8,dh:0".
PM_API std::string offset(const desktop::Rect& shown, const desktop::Rect& client);

// Which fields of a torn placement came from which request, by how many
// requests came after each: "position-newer,size-older" or
// "position-older,size-newer".
PM_API std::string torn(int position_age, int size_age);

} // namespace checks::signature
