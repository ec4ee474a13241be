<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>DashboardPage</name>
    <message>
        <source>Language:</source>
        <translation>Language:</translation>
    </message>
</context>
<context>
    <name>HotkeyHint</name>
    <message>
        <source>Hotkey: Ctrl+F11</source>
        <translation>Hotkey: Ctrl+F11</translation>
    </message>
</context>
<context>
    <name>LanguageButton</name>
    <message>
        <source>Select language...</source>
        <translation>Select language...</translation>
    </message>
</context>
<context>
    <name>LanguagePopup</name>
    <message>
        <source>Type to search...</source>
        <translation>Type to search...</translation>
    </message>
</context>
<context>
    <name>LastTextCard</name>
    <message>
        <source>Last recognized text</source>
        <translation>Last recognized text</translation>
    </message>
    <message>
        <source>Start recording to see recognized text here...</source>
        <translation>Start recording to see recognized text here...</translation>
    </message>
</context>
<context>
    <name>RecordButtonCaption</name>
    <message>
        <source>No microphone found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Press to stop</source>
        <translation>Press to stop</translation>
    </message>
    <message>
        <source>Press to record</source>
        <translation>Press to record</translation>
    </message>
</context>
<context>
    <name>SignInPrompt</name>
    <message>
        <source>Sign In</source>
        <translation>Sign In</translation>
    </message>
    <message>
        <source>Sign in to your account to start recording</source>
        <translation>Sign in to your account to start recording</translation>
    </message>
</context>
<context>
    <name>TextContextMenu</name>
    <message>
        <source>Cut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select All</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
