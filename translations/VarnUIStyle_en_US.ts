<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>VarnServerAutoBackup</name>
    <message>
        <source>Backup failed</source>
        <translation>Backup failed</translation>
    </message>
    <message>
        <source>No enough space on the disk. Please select again.</source>
        <translation>No enough space on the disk. Please select again.</translation>
    </message>
    <message>
        <source>No read or write permission to the disk. Please select again.</source>
        <translation>No read or write permission to the disk. Please select again.</translation>
    </message>
    <message>
        <source>The backup folder could not be created. Please select again.</source>
        <translation>The backup folder could not be created. Please select again.</translation>
    </message>
    <message>
        <source>No backup has succeeded for %1 days.</source>
        <translation>No backup has succeeded for %1 days.</translation>
    </message>
    <message>
        <source>The off-site copy of the backups is %1 days behind. The backups on this server are fine; see the log for why they could not be copied to the off-site target.</source>
        <translation>The off-site copy of the backups is %1 days behind. The backups on this server are fine; see the log for why they could not be copied to the off-site target.</translation>
    </message>
    <message>
        <source>The backup time %1 is not valid.</source>
        <translation>The backup time %1 is not valid.</translation>
    </message>
    <message>
        <source>The backup was made, but its PostgreSQL data (pgsql) is an unproven file copy of the running database and may not restore: %1

Let the backup connect to PostgreSQL: give the role named by the setting BackUpParameters/pguser (default postgres) the REPLICATION right and a line in pg_hba.conf, put its password in the pgpass file, and keep pg_basebackup beside the server&apos;s postgres program.</source>
        <translation>The backup was made, but its PostgreSQL data (pgsql) is an unproven file copy of the running database and may not restore: %1

Let the backup connect to PostgreSQL: give the role named by the setting BackUpParameters/pguser (default postgres) the REPLICATION right and a line in pg_hba.conf, put its password in the pgpass file, and keep pg_basebackup beside the server&apos;s postgres program.</translation>
    </message>
</context>
</TS>
