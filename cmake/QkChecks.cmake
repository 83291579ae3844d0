# Reliability gates.
#
# QK_SANITIZE builds everything with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer. The extension modules are loaded by an interpreter that is
# not instrumented, so the tests that run the interpreter preload the sanitizer
# runtime; every test takes QK_TEST_ENVIRONMENT.
#
# QK_SANITIZE=thread builds everything with ThreadSanitizer instead (clang).
# Only the programs and test binaries of this build run instrumented (label
# tsan marks what passes there); reports from inside the uninstrumented
# interpreter library are suppressed by its name (tests/sanitizer/tsan.supp).
#
# QK_MEMCHECK runs every program under valgrind's memcheck (ctest label
# memcheck); it is on by default where valgrind is installed and the build is
# not sanitized.
#
# QK_FUZZ (clang only) builds everything with the fuzzer's coverage and ASan
# and UBSan, and adds the fuzz targets of tests/fuzz.
set(QK_SANITIZE OFF CACHE STRING "ON: build with ASan, UBSan and LSan; thread: with TSan")
option(QK_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(QK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QK_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(QK_SANITIZE)
    message(FATAL_ERROR "QK_FUZZ brings its own sanitizers; leave QK_SANITIZE off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
option(QK_WERROR "Treat compiler warnings as errors" OFF)
if(QK_WERROR)
  add_compile_options(-Werror)
endif()
set(QK_TEST_ENVIRONMENT "")

set(QK_TSAN OFF)
if(QK_SANITIZE STREQUAL "thread")
  set(QK_TSAN ON)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QK_SANITIZE=thread needs clang (CC=clang CXX=clang++)")
  endif()
  set(flags -fsanitize=thread -fno-omit-frame-pointer)
  message(STATUS "qkembed: ThreadSanitizer build")
  add_compile_options(${flags})
  add_link_options(${flags})
  set(QK_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/sanitizer/tsan.supp)
  set(QK_TEST_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${QK_TSAN_SUPPRESSIONS}:halt_on_error=1:exitcode=66:second_deadlock_stack=1")
elseif(QK_SANITIZE)
  set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND flags -shared-libasan) # one runtime for programs and modules alike
    set(runtime libclang_rt.asan-x86_64.so)
  else()
    set(runtime libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE QK_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(QK_SANITIZER_RUNTIME "${QK_SANITIZER_RUNTIME}" REALPATH)
  if(NOT EXISTS "${QK_SANITIZER_RUNTIME}")
    message(FATAL_ERROR "QK_SANITIZE: the sanitizer runtime ${runtime} was not found")
  endif()
  message(STATUS "qkembed: sanitized build, runtime ${QK_SANITIZER_RUNTIME}")
  add_compile_options(${flags})
  add_link_options(${flags})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang's shared runtime lives outside the loader's path.
    get_filename_component(runtime_dir "${QK_SANITIZER_RUNTIME}" DIRECTORY)
    add_link_options(-Wl,-rpath,${runtime_dir})
  endif()
  set(QK_TEST_ENVIRONMENT
    "LD_PRELOAD=${QK_SANITIZER_RUNTIME}"
    "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_odr_violation=0"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

find_program(QK_VALGRIND valgrind)
if(QK_VALGRIND AND NOT QK_SANITIZE AND NOT QK_FUZZ)
  set(memcheck_default ON)
else()
  set(memcheck_default OFF)
endif()
option(QK_MEMCHECK "Run every program under valgrind memcheck" ${memcheck_default})
if(QK_MEMCHECK AND NOT QK_VALGRIND)
  message(FATAL_ERROR "QK_MEMCHECK needs valgrind")
endif()
if(QK_MEMCHECK AND (QK_SANITIZE OR QK_FUZZ))
  message(FATAL_ERROR "QK_MEMCHECK excludes QK_SANITIZE and QK_FUZZ (sanitized programs)")
endif()
if(QK_MEMCHECK AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Debian 12's valgrind cannot read the DWARF 5 that clang writes by default.
  add_compile_options(-gdwarf-4)
endif()
