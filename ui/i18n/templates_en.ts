<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>TemplatesPage</name>
    <message>
        <source>Phrase templates</source>
        <translation>Phrase templates</translation>
    </message>
    <message>
        <source>+ Add template</source>
        <translation>+ Add template</translation>
    </message>
    <message>
        <source>How templates work</source>
        <translation>How templates work</translation>
    </message>
    <message>
        <source>Enter a shortcut (e.g., "ty") and press Ctrl to expand it into a full phrase (e.g., "Thank you!").</source>
        <translation>Enter a shortcut (e.g., "ty") and press Ctrl to expand it into a full phrase (e.g., "Thank you!").</translation>
    </message>
    <message>
        <source>Your templates</source>
        <translation>Your templates</translation>
    </message>
</context>
<context>
    <name>TemplatesEmptyState</name>
    <message>
        <source>No templates yet. Click "+ Add template" to create one.</source>
        <translation>No templates yet. Click "+ Add template" to create one.</translation>
    </message>
</context>
</TS>
