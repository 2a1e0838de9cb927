<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>Kelvox::</name>
    <message>
        <location filename="../kelvoxnamespace.cpp" line="11"/>
        <source>Notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../kelvoxnamespace.cpp" line="12"/>
        <source>Music</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../kelvoxnamespace.cpp" line="13"/>
        <source>Video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../kelvoxnamespace.cpp" line="14"/>
        <source>Communication</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../kelvoxnamespace.cpp" line="15"/>
        <source>Games</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../kelvoxnamespace.cpp" line="16"/>
        <source>Accessibility</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Kelvox::AudioOutput</name>
    <message>
        <location filename="../audiooutput.cpp" line="270"/>
        <source>&lt;html&gt;The audio playback device &lt;b&gt;%1&lt;/b&gt; does not work.&lt;br/&gt;Falling back to &lt;b&gt;%2&lt;/b&gt;.&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../audiooutput.cpp" line="274"/>
        <source>&lt;html&gt;Switching to the audio playback device &lt;b&gt;%1&lt;/b&gt;&lt;br/&gt;which just became available and has higher preference.&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../audiooutput.cpp" line="278"/>
        <source>Revert back to device &apos;%1&apos;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Kelvox::IODeviceStream</name>
    <message>
        <location filename="../iodevicestream.cpp" line="53"/>
        <source>The media data cannot be read: the device is not open for reading.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Kelvox::VolumeSlider</name>
    <message>
        <location filename="../volumeslider.cpp" line="20"/>
        <source>Volume: %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../volumeslider.cpp" line="25"/>
        <source>Use this slider to adjust the volume. The leftmost position is 0%, the rightmost is %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../volumeslider.cpp" line="92"/>
        <source>Muted</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
