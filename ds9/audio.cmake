# The audio output node: the audio renderers of the chosen device, one per
# graph of its media object.
target_sources(kelvox_ds9_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/audiooutput.h
    ${CMAKE_CURRENT_LIST_DIR}/audiooutput.cpp
)
