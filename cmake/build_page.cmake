# Builds the page (npm run build in UI_DIR, which writes UI_DIR/dist) and touches STAMP.
# Inputs: UI_DIR, NPM, STAMP, LOCK_FILE. The lock keeps builds in several build folders from
# rewriting dist/ while another one reads it.
if(NOT IS_DIRECTORY "${UI_DIR}/node_modules")
  message(FATAL_ERROR "${UI_DIR}/node_modules is missing: run scripts/install-deps.sh (npm ci in ui/)")
endif()
file(LOCK "${LOCK_FILE}" GUARD PROCESS TIMEOUT 900)
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the page build (npm run build in ${UI_DIR}) failed")
endif()
file(TOUCH "${STAMP}")
