# Ticket PDF writer, PDF folders and file writing, ticket saving commands.
add_executable(kestrova_ticket_pdf_tests
  ${CMAKE_CURRENT_LIST_DIR}/pdf_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ticket_pdf_writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdf_output_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ticket_pdf_saving_test.cpp)
target_link_libraries(kestrova_ticket_pdf_tests PRIVATE kestrova_core kestrova_assets GTest::gtest_main)
target_compile_definitions(kestrova_ticket_pdf_tests PRIVATE
  KESTROVA_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-artifacts/ticket_pdf")
gtest_discover_tests(kestrova_ticket_pdf_tests DISCOVERY_TIMEOUT 30)

# The developer tool saves the same ticket three times, as the page would.
add_test(NAME ticket_pdf_invoke_saves
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/invoke_saves_test.sh
                 $<TARGET_FILE:kestrova-invoke> ${CMAKE_BINARY_DIR}/test-artifacts/ticket_pdf/invoke)

# Benchmark, not a test: time and bytes of a 500-line ticket and a 100-page report.
find_package(benchmark REQUIRED)
add_executable(kestrova_pdf_bench ${CMAKE_CURRENT_LIST_DIR}/pdf_benchmark.cpp)
target_link_libraries(kestrova_pdf_bench PRIVATE kestrova_core kestrova_assets benchmark::benchmark)
