# The sync socket trusts only the root certificates built in here: the system's
# public root bundle as it is when the build is configured, and in a test build
# one more root that the tests sign their local TLS servers with.
set(QPOS_SOCKET_TLS_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/socket-tls)
set(QPOS_SOCKET_EXTRA_ROOTS "")

# A test root and a root nobody trusts, each with a server certificate for
# sync.localhost and 127.0.0.1; made once per build folder. The roots may only
# vouch for loopback names and addresses: their keys lie in the build folder.
function(qpos_make_test_tls name)
  set(dir ${QPOS_SOCKET_TLS_DIR}/${name})
  if(EXISTS ${dir}/server.pem AND EXISTS ${dir}/name-constrained)
    return()
  endif()
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/server.ext "subjectAltName=DNS:sync.localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
  set(ec -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  execute_process(COMMAND openssl req -x509 ${ec} -keyout root.key -out root.pem -days 3650 -subj "/CN=Quillmere ${name} root"
                    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
                    -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
                  COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${dir} OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND openssl req ${ec} -keyout server.key -out server.csr -subj "/CN=sync.localhost"
                  COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${dir} OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND openssl x509 -req -in server.csr -CA root.pem -CAkey root.key -CAcreateserial -days 3650
                    -extfile server.ext -out server.pem
                  COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${dir} OUTPUT_QUIET ERROR_QUIET)
  file(WRITE ${dir}/name-constrained "")
endfunction()

if(QPOS_TEST_BUILD)
  qpos_make_test_tls(trusted)
  qpos_make_test_tls(untrusted)
  if(QPOS_SOCKET_TEST_ROOT)
    list(APPEND QPOS_SOCKET_EXTRA_ROOTS ${QPOS_SOCKET_TEST_ROOT})
  else()
    list(APPEND QPOS_SOCKET_EXTRA_ROOTS ${QPOS_SOCKET_TLS_DIR}/trusted/root.pem)
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/socket/test_tls.hpp
       CONTENT "#pragma once\n#define QPOS_SOCKET_TEST_TLS_DIR \"${QPOS_SOCKET_TLS_DIR}\"\n")
endif()

file(READ ${QPOS_SOCKET_ROOT_BUNDLE} QPOS_SOCKET_ROOTS_PEM)
foreach(extra ${QPOS_SOCKET_EXTRA_ROOTS})
  file(READ ${extra} pem)
  string(APPEND QPOS_SOCKET_ROOTS_PEM "\n${pem}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QPOS_SOCKET_ROOT_BUNDLE} ${QPOS_SOCKET_EXTRA_ROOTS})
configure_file(${CMAKE_CURRENT_LIST_DIR}/built_in_roots.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/socket/built_in_roots.cpp @ONLY)
target_sources(qpos_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/socket/built_in_roots.cpp)
