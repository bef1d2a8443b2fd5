#!/usr/bin/python3
# Builds a server data folder of many small files (1-8 KiB, half log-like text, half random) in deep
# folders, about 100 files a folder, five folders down:
#   small_tree.py <server-folder> <files>
import os, random, sqlite3, sys

root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261218)
text = b"".join(b"2026-12-18 11:%02d:%02d INFO [worker-%d] request %d for /api/project/%d served in %d ms\n"
                % (n // 60 % 60, n % 60, n % 8, rng.randrange(10**6), rng.randrange(5000), rng.randrange(900))
                for n in range(20000))
items = ("projects", "ocr", "report", "etender")
kinds = (("txt", "png"), ("txt", "pdf"), ("log", "bin"), ("xml", "pdf"))
made = None
for i in range(count):
    leaf = i // 100
    folder = os.path.join(root, items[leaf % 4], "area%02d" % (leaf // 4 % 50), str(2015 + leaf // 200 % 10),
                          "%02d" % (leaf // 2000 % 12 + 1), "batch%05d" % leaf)
    if folder != made:
        os.makedirs(folder, exist_ok=True)
        made = folder
    size = rng.randrange(1024, 8 * 1024 + 1)
    if i % 2 == 0:
        start = rng.randrange(len(text) - size)
        data = text[start:start + size]
    else:
        data = os.urandom(size)
    with open(os.path.join(folder, "item%07d.%s" % (i, kinds[leaf % 4][i % 2])), "wb") as f:
        f.write(data)
os.makedirs(os.path.join(root, "pgsql", "base", "16384"), exist_ok=True)
for i in range(4):
    with open(os.path.join(root, "pgsql", "base", "16384", str(16400 + i)), "wb") as f:
        f.write(os.urandom(1 << 20))
db = sqlite3.connect(os.path.join(root, "VarnServerDB.db"))
db.execute("CREATE TABLE IF NOT EXISTS Project (ProjectGUID TEXT, Name TEXT)")
db.executemany("INSERT INTO Project VALUES (?, ?)", [("{%08d}" % n, "project %d" % n) for n in range(500)])
db.commit()
db.close()
