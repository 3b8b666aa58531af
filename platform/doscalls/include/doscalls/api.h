// What a library of the stand-in shows the layers above it. Every library is
// built with hidden visibility: its dynamic symbol table holds only what its
// include/ headers mark PM_API (classes, functions, data) and the platform's
// APIENTRY calls; everything else stays inside the library.
#pragma once

#define PM_API __attribute__((visibility("default")))
