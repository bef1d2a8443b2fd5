<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>VarnServerAutoBackup</name>
    <message>
        <source>Backup failed</source>
        <translation>Backup failed</translation>
    </message>
</context>
</TS>
