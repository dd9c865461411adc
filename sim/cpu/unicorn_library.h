// Unicorn, loaded only when a Unicorn engine is first opened.
//
// The library (libunicorn.so.2, every architecture of QEMU) takes about
// 10 ms of relocation at load time, which is most of what a short run on
// our own engine would cost. So nothing links against it: the simulator
// defines Unicorn's entry points itself (unicorn_library.cpp), and each
// forwards to the library's, which are looked up when the library is
// loaded on the first open_unicorn(). The fast store path's interposed
// routines (unicorn_fast_stores.cpp) still take the library's calls of
// its internals: the object holding them is made part of the global
// lookup scope before the library is loaded.
#pragma once

namespace sim::unicorn_library {

// The library's handle, loaded on the first call; throws a
// std::runtime_error naming the library and the package to install.
void* handle();
// The library's own definition of `name` (null when it has none).
void* symbol(const char* name);

}  // namespace sim::unicorn_library
