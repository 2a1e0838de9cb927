# The effects: DMO effects through the runtime's wrapper filter, and the
# volume fader with its own filter.
target_sources(kelvox_ds9_core PRIVATE
    effect.h effect.cpp
    volumeeffect.h volumeeffect.cpp
    volumeeffectfilter.h volumeeffectfilter.cpp
)
