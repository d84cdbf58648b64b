// Requester sources are listed in CMakeLists.txt.
