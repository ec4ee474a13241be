<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>HelpPage</name>
    <message>
        <source>How to use ZYQ</source>
        <translation>Как пользоваться ZYQ</translation>
    </message>
    <message>
        <source>Select microphone in Settings</source>
        <translation>Выберите микрофон в Настройках</translation>
    </message>
    <message>
        <source>Press record button or hotkey</source>
        <translation>Нажмите кнопку записи или горячую клавишу</translation>
    </message>
    <message>
        <source>Speak clearly - text appears automatically</source>
        <translation>Говорите чётко — текст будет появляться автоматически там, где у вас установлена каретка</translation>
    </message>
    <message>
        <source>Keyboard shortcut</source>
        <translation>Горячая клавиша</translation>
    </message>
    <message>
        <source>Toggle recording on/off</source>
        <translation>Включить/выключить запись</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>Советы</translation>
    </message>
    <message>
        <source>Speak at a steady pace for best accuracy</source>
        <translation>Говорите в ровном темпе для лучшего распознавания</translation>
    </message>
    <message>
        <source>Use a quiet environment to reduce background noise</source>
        <translation>Используйте тихое помещение, чтобы уменьшить фоновый шум</translation>
    </message>
    <message>
        <source>Position microphone close to your mouth</source>
        <translation>Расположите микрофон ближе ко рту</translation>
    </message>
</context>
</TS>
