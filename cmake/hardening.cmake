# Hardened programs, as Debian builds its own: on Linux, the flags that
# dpkg-buildflags gives with every hardening feature on (a strong stack
# protector, _FORTIFY_SOURCE=2, format checks, RELRO with immediate binding)
# and position-independent executables; without dpkg-buildflags the same
# flags written out. (Control-flow protection, which
# hardening-check also looks for, is not among them: Debian 12's C runtime
# start files lack its marking, so no program linked with them can have
# it.) On Windows, address space layout randomisation (with
# 64-bit addresses) and data execution prevention.
#
# _FORTIFY_SOURCE needs optimisation, so a Debug build goes without it, and
# so does the sanitizer build, whose AddressSanitizer replaces the checked
# functions itself. KALVORAN_HARDENING=OFF leaves all of this out, for one
# who brings flags of their own.

option(KALVORAN_HARDENING "Build hardened programs, as Debian's own are" ON)
if(NOT KALVORAN_HARDENING OR EMSCRIPTEN)
  return()
endif()

if(WIN32)
  add_link_options(-Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
  return()
endif()

set(hardeningCompile -fstack-protector-strong -Wformat -Werror=format-security)
set(hardeningFortify -D_FORTIFY_SOURCE=2)
set(hardeningLink -Wl,-z,relro -Wl,-z,now)
find_program(KALVORAN_DPKG_BUILDFLAGS dpkg-buildflags)
if(KALVORAN_DPKG_BUILDFLAGS)
  # A packager's own choice of features stands.
  if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(features $ENV{DEB_BUILD_MAINT_OPTIONS})
  else()
    set(features hardening=+all)
  endif()
  set(hardeningCompile "")
  set(hardeningFortify "")
  set(hardeningLink "")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${features}
      ${KALVORAN_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed with DEB_BUILD_MAINT_OPTIONS=${features}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      # Optimisation and debug information are the build type's; the
      # prefix maps are this build's own, above.
      if(flag MATCHES "^-(O|g)" OR flag MATCHES "^-f(file|debug|macro)-prefix-map=")
        continue()
      elseif(flag MATCHES "^-D_FORTIFY_SOURCE")
        list(APPEND hardeningFortify ${flag})
      elseif(kind STREQUAL LDFLAGS)
        list(APPEND hardeningLink ${flag})
      else()
        list(APPEND hardeningCompile ${flag})
      endif()
    endforeach()
  endforeach()
endif()

add_compile_options(${hardeningCompile})
if(NOT KALVORAN_SANITIZE)
  foreach(flag IN LISTS hardeningFortify)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  endforeach()
endif()
add_link_options(${hardeningLink})
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
