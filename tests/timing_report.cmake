# The model-info and profiling report: a test model built for time
# measurement, its program (test-bin/kvc-test-timed) and the report tests.
# The tests run gnuplot, xsltproc and xmllint, which the test command installs.
kvc_solver_test_model(Timed kvc-test-timed)
kvc_solver_test(test_model_info Timed kvc-test-timed test_model_info.cpp)
# The tests parse the report with Qt's XML reader; the runtime itself no
# longer links Qt.
target_link_libraries(test_model_info PRIVATE Qt5::Core)
