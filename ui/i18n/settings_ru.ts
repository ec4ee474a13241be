<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>SettingsPage</name>
    <message>
        <source>Audio settings</source>
        <translation>Настройки звука</translation>
    </message>
    <message>
        <source>Microphone:</source>
        <translation>Микрофон:</translation>
    </message>
    <message>
        <source>Speech recognition</source>
        <translation>Распознавание речи</translation>
    </message>
    <message>
        <source>Pause tolerance:</source>
        <translation>Допуск пауз:</translation>
    </message>
    <message>
        <source>sec</source>
        <translation>сек</translation>
    </message>
    <message>
        <source>Higher values allow longer pauses between words without breaking sentences. Useful for slow speakers.</source>
        <translation>Более высокие значения позволяют делать более длинные паузы между словами без разрыва предложений. Полезно для тех, кто говорит медленно.</translation>
    </message>
    <message>
        <source>Hotkey</source>
        <translation>Горячая клавиша</translation>
    </message>
    <message>
        <source>Toggle recording:</source>
        <translation>Вкл/Выкл запись:</translation>
    </message>
    <message>
        <source>End sentence:</source>
        <translation>Завершить предложение:</translation>
    </message>
    <message>
        <source>End sentence forces immediate transcription without waiting for pause.</source>
        <translation>Принудительно отправляет аудио на распознавание, не дожидаясь паузы.</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Внешний вид</translation>
    </message>
    <message>
        <source>System</source>
        <translation>Системная</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Светлая</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Тёмная</translation>
    </message>
    <message>
        <source>Interface language</source>
        <translation>Язык интерфейса</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Авто</translation>
    </message>
    <message>
        <source>Notifications &amp; Auto-Stop</source>
        <translation>Уведомления и автоостановка</translation>
    </message>
    <message>
        <source>Show recognition notifications:</source>
        <translation>Показывать уведомления о распознавании:</translation>
    </message>
    <message>
        <source>Desktop notification appears on each recognized text with duration.</source>
        <translation>Уведомление на рабочем столе появляется при каждом распознавании текста с указанием длительности.</translation>
    </message>
    <message>
        <source>Enable forgotten recording detection:</source>
        <translation>Напоминание о забытой записи:</translation>
    </message>
    <message>
        <source>Warns you before stopping when no meaningful speech is detected for extended periods.</source>
        <translation>Предупреждает перед остановкой, когда осмысленная речь не обнаруживается в течение длительного времени.</translation>
    </message>
</context>
<context>
    <name>AccountSection</name>
    <message>
        <source>Account</source>
        <translation>Аккаунт</translation>
    </message>
    <message>
        <source>Logged in as:</source>
        <translation>Вы вошли как:</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Выход</translation>
    </message>
</context>
<context>
    <name>LanguageRestartNotice</name>
    <message>
        <source>Restart the app to apply the new language</source>
        <translation>Перезапустите приложение, чтобы применить новый язык</translation>
    </message>
</context>
</TS>
