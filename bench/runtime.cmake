# The runtime's sound and video in real graphs: CPU per second of playback
# of an audio file and of a 720p video drawn into a window.
if(TARGET kxds_benchsupport AND TARGET kxds_video AND TARGET kxds_audiorenderer)
    kelvox_add_bench(bench_runtime_cpu SOURCES bench_runtime_cpu.cpp
        LIBS kxds_benchsupport kxds_video kxds_audiorenderer kxds_audio kxds_mediafilters kxds_ffmpeg
             kxds_filters kxds_graph kxds_com kxds_win32 Qt6::Widgets)
endif()
