# The windowed till: GTK 3 windows with WebKitGTK views serving the built front
# end from an asset table compiled into the executable.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

set(QPOS_WEB_DIST "" CACHE PATH "A built front end to pack instead of running npm run build (for shell work before the page exists)")

# Build tool: Brotli-compresses a built front end into the asset table source.
add_executable(asset-pack tools/asset-pack/main.cpp)
target_link_libraries(asset-pack PRIVATE PkgConfig::BROTLI)

set(QPOS_GENERATED_SHELL ${CMAKE_CURRENT_BINARY_DIR}/generated/shell)
set(QPOS_WEB_ASSETS ${QPOS_GENERATED_SHELL}/web_assets.cpp)
set(QPOS_FIXTURE_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/fixture-page)

function(qpos_pack_folder folder output)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*)
  add_custom_command(OUTPUT ${output}
    COMMAND asset-pack ${folder} ${output}
    DEPENDS asset-pack ${files}
    COMMENT "Packing ${folder}")
endfunction()

if(QPOS_WEB_DIST)
  set(QPOS_WEB_BUNDLE ${QPOS_WEB_DIST})
  qpos_pack_folder(${QPOS_WEB_DIST} ${QPOS_WEB_ASSETS})
elseif(EXISTS ${PROJECT_SOURCE_DIR}/package.json)
  find_program(QPOS_NPM npm REQUIRED)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
  list(FILTER web_sources EXCLUDE REGEX "\\.test\\.[jt]sx?$")
  file(GLOB web_build_files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/package-lock.json
    ${PROJECT_SOURCE_DIR}/vite.config.* ${PROJECT_SOURCE_DIR}/index.html ${PROJECT_SOURCE_DIR}/tsconfig*.json)
  # Always said explicitly, so a variable left in the builder's environment cannot put the developer pages in.
  if(QPOS_DEVELOPMENT_BUILD)
    set(qpos_web_development 1)
  else()
    set(qpos_web_development 0)
  endif()
  # Each build folder bundles the page into a folder of its own, so a development
  # and a shipped build never pack each other's page.
  set(QPOS_WEB_BUNDLE ${QPOS_GENERATED_SHELL}/web-dist)
  add_custom_command(OUTPUT ${QPOS_WEB_ASSETS}
    COMMAND ${CMAKE_COMMAND} -E env QPOS_DEVELOPMENT_BUILD=${qpos_web_development}
            QPOS_SERVER_ORIGIN=${QPOS_DEFAULT_SERVER_ORIGIN} QPOS_STORE_DOMAIN=${QPOS_STORE_DOMAIN}
            ${QPOS_NPM} run --silent build -- --outDir ${QPOS_WEB_BUNDLE}
    COMMAND asset-pack ${QPOS_WEB_BUNDLE} ${QPOS_WEB_ASSETS}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DEPENDS asset-pack ${web_sources} ${web_build_files}
    COMMENT "Building the front end (npm run build) into ${QPOS_WEB_BUNDLE} and packing it")
else()
  message(FATAL_ERROR "No front end: package.json is missing and QPOS_WEB_DIST is not set")
endif()

# The window icons, built in from the bundle icons.
set(QPOS_ICON_FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128.png
    ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128@2x.png)
set(QPOS_WINDOW_ICONS ${QPOS_GENERATED_SHELL}/window_icons.cpp)
string(REPLACE ";" "|" qpos_icon_arg "${QPOS_ICON_FILES}")
add_custom_command(OUTPUT ${QPOS_WINDOW_ICONS}
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${QPOS_WINDOW_ICONS}" "-DICONS=${qpos_icon_arg}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed-icons/embed-icons.cmake
  DEPENDS ${QPOS_ICON_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed-icons/embed-icons.cmake
  COMMENT "Embedding the window icons"
  VERBATIM)

# Everything of the shell but its entry, so the shell's own tests link it too.
file(GLOB QPOS_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/*.cpp)
list(FILTER QPOS_SHELL_SOURCES EXCLUDE REGEX "/src/shell/main\\.cpp$")
add_library(qpos_shell STATIC ${QPOS_SHELL_SOURCES} ${QPOS_WINDOW_ICONS})
target_link_libraries(qpos_shell PUBLIC qpos_core PkgConfig::GTK3 PkgConfig::WEBKITGTK)
if(QPOS_TEST_BUILD)
  # Only test builds carry the probe the smoke test and the benchmarks drive.
  target_compile_definitions(qpos_shell PUBLIC QPOS_TEST_BUILD=1)
endif()

add_executable(quillmere-pos src/shell/main.cpp ${QPOS_WEB_ASSETS})
target_link_libraries(quillmere-pos PRIVATE qpos_shell)
# Before main() the loader looks each symbol up along the loaded libraries in their
# order. The web view's speech voice holds some 31,000 references into itself and
# sits about 85th: named first, it finds them at once, a quarter of the loader's time.
# It defines no name another library does, so every symbol binds as before. The web
# view's own processes get it first the same way (see main.cpp).
find_library(QPOS_WEB_VOICE_LIBRARY NAMES libflite_cmu_time_awb.so.1)
if(QPOS_WEB_VOICE_LIBRARY)
  target_link_options(quillmere-pos BEFORE PRIVATE "LINKER:--push-state,--no-as-needed" ${QPOS_WEB_VOICE_LIBRARY}
                      "LINKER:--pop-state")
  target_compile_definitions(quillmere-pos PRIVATE QPOS_WEB_VOICE_LIBRARY="${QPOS_WEB_VOICE_LIBRARY}")
endif()
set_target_properties(quillmere-pos PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(QPOS_TEST_BUILD)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  set(QPOS_FIXTURE_ASSETS ${QPOS_GENERATED_SHELL}/fixture_assets.cpp)
  qpos_pack_folder(${QPOS_FIXTURE_PAGE} ${QPOS_FIXTURE_ASSETS})

  file(GLOB QPOS_SHELL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/checks/*.cpp)
  add_executable(qpos-shell-tests ${QPOS_SHELL_TEST_SOURCES} ${QPOS_FIXTURE_ASSETS})
  target_link_libraries(qpos-shell-tests PRIVATE qpos_shell GTest::gtest GTest::gtest_main)
  target_compile_definitions(qpos-shell-tests PRIVATE QPOS_FIXTURE_PAGE="${QPOS_FIXTURE_PAGE}")
  set_target_properties(qpos-shell-tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  gtest_discover_tests(qpos-shell-tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)

  # The real executable under a private X server (see e2e/smoke/).
  find_program(QPOS_NODE node REQUIRED)
  # Each run keeps what it stores (the database key, a pairing) in a keyring of its own, removed
  # afterwards; but the timed start, whose own session bus would start inside the measured time.
  set(qpos_private_keyring bash ${PROJECT_SOURCE_DIR}/scripts/with-keyring.sh)
  # The web view asks GIO whether the network is up, and GIO's usual monitor says no on a
  # machine without a default route; the tills under test talk only to loopback, so they
  # take GIO's plain monitor, which says yes.
  set(qpos_network_env GIO_USE_NETWORK_MONITOR=base)
  foreach(scenario start fallback guard windows channels close)
    set(qpos_keyring ${qpos_private_keyring})
    if(scenario STREQUAL "start")
      set(qpos_keyring "")
    endif()
    add_test(NAME shell.smoke.${scenario}
      COMMAND ${qpos_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/smoke.mjs ${scenario} $<TARGET_FILE:quillmere-pos>
              ${CMAKE_BINARY_DIR}/test-results/smoke)
    set_tests_properties(shell.smoke.${scenario} PROPERTIES TIMEOUT 120
      ENVIRONMENT "QPOS_WEB_BUNDLE=${QPOS_WEB_BUNDLE};${qpos_network_env}")
  endforeach()
  # A server text with half a surrogate pair through the first download, and the carrier's answers.
  add_test(NAME shell.smoke.surrogates
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/surrogates.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/surrogates)
  set_tests_properties(shell.smoke.surrogates PROPERTIES TIMEOUT 240 ENVIRONMENT ${qpos_network_env})
  # Two screens under weston: the customer display at sign-in, the cart, the QR and the thanks.
  add_test(NAME shell.smoke.display
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/display-run.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/display)
  set_tests_properties(shell.smoke.display PROPERTIES TIMEOUT 300 ENVIRONMENT ${qpos_network_env})
  # Labels laid out and drawn in the till's own engine: the cases and checks of the Chromium test.
  add_test(NAME shell.smoke.labels
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/labels-engine.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/labels)
  set_tests_properties(shell.smoke.labels PROPERTIES TIMEOUT 300 ENVIRONMENT ${qpos_network_env})
  # A sale by real key presses: sign-in, a shift, two scans, cash, the receipt at a network printer.
  add_test(NAME shell.smoke.sale
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/sale-road.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/sale)
  set_tests_properties(shell.smoke.sale PROPERTIES TIMEOUT 300 ENVIRONMENT ${qpos_network_env})
  # The sale screen, the transfer's QR code and the print outcome at 1024 × 600 and 1280 × 800 in
  # both languages: what the cashier needs inside the window and uncovered.
  add_test(NAME shell.smoke.fit-sale
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/fit-sale.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/fit-sale)
  set_tests_properties(shell.smoke.fit-sale PROPERTIES TIMEOUT 300 ENVIRONMENT ${qpos_network_env})
  # Nothing moves under the pointer: the payment forms under a refused scan, the dialogs that grow,
  # the devices page's notices.
  add_test(NAME shell.smoke.steady-dialogs
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/steady-dialogs.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/steady-dialogs)
  set_tests_properties(shell.smoke.steady-dialogs PROPERTIES TIMEOUT 300 ENVIRONMENT ${qpos_network_env})
  # The demo store's weighed label sold by a scan, and a scan over the payment dialog, at 1024 × 600.
  add_test(NAME shell.smoke.weighed
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/weighed-sale.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/weighed)
  set_tests_properties(shell.smoke.weighed PROPERTIES TIMEOUT 300 ENVIRONMENT ${qpos_network_env})
  # The PIN pad, the cash actions, the shortcut help and the stock search in view at both window sizes.
  add_test(NAME shell.smoke.fit-screens
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/fit-screens.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/fit-screens)
  set_tests_properties(shell.smoke.fit-screens PROPERTIES TIMEOUT 300 ENVIRONMENT ${qpos_network_env})
  # Nothing moves when an outcome shows on the cash, sales and customers pages; their actions in view.
  add_test(NAME shell.smoke.steady-pages
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/steady-pages.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/steady-pages)
  set_tests_properties(shell.smoke.steady-pages PROPERTIES TIMEOUT 420 ENVIRONMENT ${qpos_network_env})
  # The stock pages hold still under a line's problem; their main actions in view.
  add_test(NAME shell.smoke.steady-stock
    COMMAND ${qpos_private_keyring} ${QPOS_NODE} ${PROJECT_SOURCE_DIR}/e2e/smoke/steady-stock.mjs
            $<TARGET_FILE:quillmere-pos> ${CMAKE_BINARY_DIR}/test-results/smoke/steady-stock)
  set_tests_properties(shell.smoke.steady-stock PROPERTIES TIMEOUT 300 ENVIRONMENT ${qpos_network_env})
  # It prints how long the start took: keep the machine to itself.
  set_tests_properties(shell.smoke.start PROPERTIES RUN_SERIAL TRUE)
endif()
