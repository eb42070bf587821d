# Compiles the web sources into the application at configure time: the service origin is put in
# place, the bytes become C++ arrays, and the start script's CSP hash is taken from exactly the
# bytes that will be served. Editing a web source re-runs the configure step.

set(_PELMORA_B64 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

function(_pelmora_b64_digit value out)
  string(SUBSTRING "${_PELMORA_B64}" ${value} 1 _c)
  set(${out} "${_c}" PARENT_SCOPE)
endfunction()

# Standard Base64 of the bytes given as lower-case hex text.
function(pelmora_hex_to_base64 hex out)
  string(LENGTH "${hex}" _n)
  set(_result "")
  set(_i 0)
  while(_i LESS _n)
    math(EXPR _rest "${_n} - ${_i}")
    if(_rest GREATER_EQUAL 6)
      string(SUBSTRING "${hex}" ${_i} 6 _chunk)
      set(_bits 24)
      set(_pad "")
      math(EXPR _i "${_i} + 6")
    elseif(_rest EQUAL 4)
      string(SUBSTRING "${hex}" ${_i} 4 _chunk)
      set(_chunk "${_chunk}00")
      set(_bits 18)
      set(_pad "=")
      set(_i ${_n})
    else()
      string(SUBSTRING "${hex}" ${_i} 2 _chunk)
      set(_chunk "${_chunk}0000")
      set(_bits 12)
      set(_pad "==")
      set(_i ${_n})
    endif()
    math(EXPR _v "0x${_chunk}")
    set(_shift 18)
    math(EXPR _lowest "24 - ${_bits}")
    while(_shift GREATER_EQUAL _lowest)
      math(EXPR _d "(${_v} >> ${_shift}) & 63")
      _pelmora_b64_digit(${_d} _c)
      string(APPEND _result "${_c}")
      math(EXPR _shift "${_shift} - 6")
    endwhile()
    string(APPEND _result "${_pad}")
  endwhile()
  set(${out} "${_result}" PARENT_SCOPE)
endfunction()

# The configured bytes of one file as a constant of the generated source, with its CSP hash when
# asked for.
function(_pelmora_embed_file symbol configured hashed out)
  file(READ "${configured}" _hex HEX)
  string(LENGTH "${_hex}" _hex_len)
  math(EXPR _size "${_hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "char(0x\\1)," _bytes "${_hex}")
  # Constant-initialised, so no other file's static initialiser can ever see it empty.
  string(CONCAT _text
    "namespace {\nconstexpr char k_${symbol}[] = {${_bytes} 0};\n}  // namespace\n"
    "constexpr std::string_view ${symbol}{k_${symbol}, ${_size}};\n\n")
  if(hashed)
    file(SHA256 "${configured}" _digest)
    pelmora_hex_to_base64("${_digest}" _b64)
    string(APPEND _text
      "constexpr std::string_view ${symbol}_CSP_HASH = \"'sha256-${_b64}'\";\n\n")
  endif()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

# The page script is written one concern per file, but pages must receive it as one function that
# runs at once: its helpers stay private to the script, and a part that returns early (the
# non-service pages) ends everything after it. The parts are joined in the order given.
function(_pelmora_join_script output)
  set(_joined "(function () {\n  \"use strict\";\n")
  foreach(_part IN LISTS ARGN)
    file(READ "${_part}" _text)
    get_filename_component(_name "${_part}" NAME)
    string(APPEND _joined "\n  // ---- ${_name} ----\n\n${_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_part}")
  endforeach()
  string(APPEND _joined "})();\n")
  # @ONLY: the script's own ${...} (template literals) must stay as written.
  file(CONFIGURE OUTPUT "${output}" CONTENT "${_joined}" @ONLY)
endfunction()

# pelmora_embed_web(OUTPUT <cpp> ASSETS <symbol>=<file> ... HASHED <symbol>
#                   [SCRIPT <symbol> PARTS <file> ...])
function(pelmora_embed_web)
  cmake_parse_arguments(ARG "" "OUTPUT;HASHED;SCRIPT" "ASSETS;PARTS" ${ARGN})
  set(_body "")
  foreach(_pair IN LISTS ARG_ASSETS)
    string(REPLACE "=" ";" _parts "${_pair}")
    list(GET _parts 0 _symbol)
    list(GET _parts 1 _source)
    get_filename_component(_name "${_source}" NAME)
    set(_configured "${CMAKE_CURRENT_BINARY_DIR}/web/${_name}")
    configure_file("${_source}" "${_configured}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_source}")
    string(COMPARE EQUAL "${_symbol}" "${ARG_HASHED}" _hashed)
    _pelmora_embed_file(${_symbol} "${_configured}" ${_hashed} _text)
    string(APPEND _body "${_text}")
  endforeach()
  if(ARG_SCRIPT)
    if(NOT ARG_PARTS)
      message(FATAL_ERROR "pelmora_embed_web: SCRIPT ${ARG_SCRIPT} has no PARTS")
    endif()
    set(_configured "${CMAKE_CURRENT_BINARY_DIR}/web/${ARG_SCRIPT}.js")
    _pelmora_join_script("${_configured}" ${ARG_PARTS})
    _pelmora_embed_file(${ARG_SCRIPT} "${_configured}" FALSE _text)
    string(APPEND _body "${_text}")
  endif()
  file(CONFIGURE OUTPUT "${ARG_OUTPUT}" CONTENT
    "// Generated from src/web at configure time; do not edit.\n#include \"core/base/web_assets.hpp\"\n\nnamespace pelmora::web {\n\n@_body@}  // namespace pelmora::web\n"
    @ONLY)
endfunction()

# pelmora_embed_files(OUTPUT <cpp> HEADER <include> NAMESPACE <ns> FILES <symbol>=<file> ...)
# The bytes of files made at configure time (pictures, say), taken as they are: nothing is put in
# place in them. Each becomes a std::string_view <symbol> that the header declares.
function(pelmora_embed_files)
  cmake_parse_arguments(ARG "" "OUTPUT;HEADER;NAMESPACE" "FILES" ${ARGN})
  set(_body "")
  foreach(_pair IN LISTS ARG_FILES)
    string(REPLACE "=" ";" _parts "${_pair}")
    list(GET _parts 0 _symbol)
    list(GET _parts 1 _file)
    _pelmora_embed_file(${_symbol} "${_file}" FALSE _text)
    string(APPEND _body "${_text}")
  endforeach()
  file(CONFIGURE OUTPUT "${ARG_OUTPUT}" CONTENT
    "// Generated at configure time; do not edit.\n#include \"${ARG_HEADER}\"\n\nnamespace ${ARG_NAMESPACE} {\n\n@_body@}  // namespace ${ARG_NAMESPACE}\n"
    @ONLY)
endfunction()
