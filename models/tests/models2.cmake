# Tests of the models JapaneseBouncingBall, WeakAxis, SineAccelerate and
# SineSpeed: tables and equations in-process (linked with the model module),
# trajectories by running the model's program.
foreach(pair
    "JapaneseBouncingBall;sim-japanese-bouncing-ball;models2_ball_test"
    "WeakAxis;sim-weak-axis;models2_weak_axis_test"
    "SineAccelerate;sim-sine-accelerate;models2_sine_accelerate_test"
    "SineSpeed;sim-sine-speed;models2_sine_speed_test")
  list(GET pair 0 folder)
  list(GET pair 1 program)
  list(GET pair 2 test)
  if(TARGET model_${folder} AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp)
    kvc_add_test(${test} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp
      LIBS kvc_runtime MODEL model_${folder})
    # The runs need the program itself.
    add_dependencies(${test} ${program})
  endif()
endforeach()
