// Nothing: compiled into the archive only so that CMake counts it as C++ and
// links the programs that use it, C ones too, with the C++ runtime.
