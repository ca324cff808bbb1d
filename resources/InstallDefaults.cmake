# Puts the default settings file and an empty preset file beside the
# program, never over files that are already there.
if(NOT EXISTS "${BIN_DIR}/Quarnel.ini")
  file(COPY_FILE "${SOURCE_DIR}/resources/Quarnel.ini" "${BIN_DIR}/Quarnel.ini")
endif()
if(NOT EXISTS "${BIN_DIR}/Presets.qr")
  file(TOUCH "${BIN_DIR}/Presets.qr")
endif()
