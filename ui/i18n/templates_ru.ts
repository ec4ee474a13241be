<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>TemplatesPage</name>
    <message>
        <source>Phrase templates</source>
        <translation>Шаблоны фраз</translation>
    </message>
    <message>
        <source>+ Add template</source>
        <translation>+ Добавить шаблон</translation>
    </message>
    <message>
        <source>How templates work</source>
        <translation>Как работают шаблоны</translation>
    </message>
    <message>
        <source>Enter a shortcut (e.g., "ty") and press Ctrl to expand it into a full phrase (e.g., "Thank you!").</source>
        <translation>Введите сокращение (например, "спс") и нажмите Ctrl, чтобы развернуть его в полную фразу (например, "Спасибо большое!").</translation>
    </message>
    <message>
        <source>Your templates</source>
        <translation>Ваши шаблоны</translation>
    </message>
</context>
<context>
    <name>TemplatesEmptyState</name>
    <message>
        <source>No templates yet. Click "+ Add template" to create one.</source>
        <translation>Пока нет шаблонов. Нажмите "+ Добавить шаблон", чтобы создать.</translation>
    </message>
</context>
</TS>
