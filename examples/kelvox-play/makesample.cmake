# Makes the players' sample at build time: cmake -DFFMPEG=... -DOUTPUT=... -P makesample.cmake
# Four seconds of a soft C major chord whose notes enter one after another,
# encoded as Ogg Vorbis. When neither Vorbis encoder works an empty file is
# left, and the players write a WAV of the same chord at run time instead.
set(voice "gte(t,D)*(1-exp(-(t-D)*40))*exp(-(t-D)*0.8)*sin(2*PI*F*t)")
set(expr "")
foreach(note "261.63:0" "329.63:0.35" "392.00:0.7" "523.25:1.05")
    string(REPLACE ":" ";" parts "${note}")
    list(GET parts 0 f)
    list(GET parts 1 d)
    string(REPLACE "F" "${f}" v "${voice}")
    string(REPLACE "D" "${d}" v "${v}")
    if(expr)
        string(APPEND expr "+")
    endif()
    string(APPEND expr "${v}")
endforeach()
set(expr "0.2*(${expr})")
set(source "aevalsrc='${expr}|${expr}':s=44100:d=4")

foreach(codec "libvorbis" "vorbis")
    set(extra "")
    if(codec STREQUAL "vorbis")
        set(extra -strict experimental)
    endif()
    execute_process(
        COMMAND "${FFMPEG}" -v error -y -f lavfi -i "${source}" -af "afade=t=out:st=3.5:d=0.5"
                -c:a ${codec} ${extra} -q:a 4 "${OUTPUT}"
        RESULT_VARIABLE rc)
    if(rc EQUAL 0)
        return()
    endif()
endforeach()
message(WARNING "kelvox-play: ffmpeg could not encode the sample; the players will write a WAV at run time")
file(WRITE "${OUTPUT}" "")
