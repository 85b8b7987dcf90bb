# Test helpers shared by the areas; the helpers with behaviour of their own
# are tested here.
target_sources(stridemark_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/scoped_env_test.cpp)
