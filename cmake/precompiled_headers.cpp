// The host of the shared precompiled headers (cmake/MurmelotPrecompiledHeaders.cmake):
// a target needs a source for its precompiled header to be made.
