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
</TS>
