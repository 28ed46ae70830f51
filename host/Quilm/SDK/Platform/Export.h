#pragma once

// Symbols of the host SDK library are visible to every program that links it;
// the reader module builds with hidden visibility and exports only its reader.
#if defined(_WIN32)
#define QUILM_SDK_API __declspec(dllexport)
#else
#define QUILM_SDK_API __attribute__((visibility("default")))
#endif
