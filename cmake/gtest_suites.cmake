# Read by ctest before it runs anything: one test per test suite of a GoogleTest
# program, each running the suite's cases in one start of the program. The
# sanitized programs take a tenth to a quarter of a second of processor time
# just to start (registering their globals); once a suite, not once a case,
# that is minutes less on a small machine. A suite's cases are listed again
# when the program is newer than the list.
#
# Set by the including file: program, list (the cached listing), area,
# properties (a list of test properties and values), long (<area>.<suite>=<seconds>
# entries of the suites known to take longest).

if(NOT EXISTS "${program}")
  add_test("${area}.NOT_BUILT" "${area}.NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${list}" OR "${program}" IS_NEWER_THAN "${list}")
  execute_process(COMMAND "${program}" --gtest_list_tests TIMEOUT 60 RESULT_VARIABLE status
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    # The listing failed: one test that fails, saying why.
    add_test("${area}.LISTING_FAILED" "${program}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${list}" "${listing}")
endif()
file(STRINGS "${list}" lines)
# A suite of more cases than this runs in parts of that many, so that a long
# table of cases does not become one test that holds up the end of the run.
set(part_size 50)
set(suite "")
set(cases "")
macro(tamlix_add_test name filter count)
  add_test("${name}" "${program}" "--gtest_filter=${filter}")
  # Longer suites start first on a fresh build, which has no record of their
  # times: a known long one by its seconds, any other by its count of cases.
  set(cost ${count})
  foreach(entry IN LISTS long)
    if(entry MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL "${name}")
      set(cost ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set_tests_properties("${name}" PROPERTIES ${properties} COST ${cost})
endmacro()
macro(tamlix_add_suite)
  list(LENGTH cases count)
  # A known long suite spends its time waiting on children and locks, case
  # after case: each case is a test of its own, so that they run beside each
  # other, each started early with the suite's cost.
  set(suite_cost "")
  foreach(entry IN LISTS long)
    if(entry MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL "${area}.${suite}")
      set(suite_cost ${CMAKE_MATCH_2})
    endif()
  endforeach()
  if(suite STREQUAL "" OR count EQUAL 0)
  elseif(NOT suite_cost STREQUAL "" AND count GREATER 1)
    foreach(case IN LISTS cases)
      tamlix_add_test("${area}.${suite}.${case}" "${suite}.${case}" ${suite_cost})
    endforeach()
  elseif(count LESS_EQUAL part_size)
    tamlix_add_test("${area}.${suite}" "${suite}.*" ${count})
  else()
    set(part 1)
    set(filter "")
    set(in_part 0)
    foreach(case IN LISTS cases)
      string(APPEND filter "${suite}.${case}:")
      math(EXPR in_part "${in_part} + 1")
      if(in_part EQUAL part_size)
        tamlix_add_test("${area}.${suite}.${part}" "${filter}" ${in_part})
        math(EXPR part "${part} + 1")
        set(filter "")
        set(in_part 0)
      endif()
    endforeach()
    if(in_part GREATER 0)
      tamlix_add_test("${area}.${suite}.${part}" "${filter}" ${in_part})
    endif()
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(next "${CMAKE_MATCH_1}")
    tamlix_add_suite()
    set(suite "${next}")
    set(cases "")
  elseif(line MATCHES "^  DISABLED_")
    # A disabled case runs only from a test of its own, made for it.
  elseif(line MATCHES "^  ([^ ]+)")
    list(APPEND cases "${CMAKE_MATCH_1}")
  endif()
endforeach()
tamlix_add_suite()
