// The in-memory container tests, run against the embedding and the export as built where no
// threads can be started (QUILLORA_NO_THREADS, see tests/CMakeLists.txt).
#include "../records/test_container_source.cpp"  // NOLINT(bugprone-suspicious-include)
