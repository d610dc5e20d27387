// Process-wide SQLite settings, made once before the process opens its first database.
#pragma once

// Every connection takes page-cache memory as its pages are used instead of a bulk of twenty cache
// lines made and written through at open: the process's small stores (the photo index, the
// measurement and experiment databases, the entity store) read a few pages each, and the bulk
// cost each of them about twenty fresh pages at every start. No count of SQLite's memory is kept
// (nothing reads it; keeping it serialises every allocation of every connection). Call it first in main, before any
// thread uses SQLite; once SQLite has started it changes nothing and returns false.
bool SQLiteConfigureProcess();
