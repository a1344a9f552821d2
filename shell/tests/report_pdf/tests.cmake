# Report normalisation, PDF writer and saving commands.
add_executable(kestrova_report_pdf_tests
  ${CMAKE_CURRENT_LIST_DIR}/../ticket_pdf/pdf_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_normalization_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_pdf_writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_pdf_saving_test.cpp)
target_link_libraries(kestrova_report_pdf_tests PRIVATE kestrova_core kestrova_assets GTest::gtest_main)
target_compile_definitions(kestrova_report_pdf_tests PRIVATE
  KESTROVA_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-artifacts/report_pdf")
gtest_discover_tests(kestrova_report_pdf_tests DISCOVERY_TIMEOUT 30)
