// Process-wide SQLite settings, made once before the process opens its first database.
#pragma once

// Every connection takes page-cache memory as its pages are used instead of a bulk of twenty cache
// lines made and written through at open: the process's small stores (the photo index, the
// measurement and experiment databases, the entity store) read a few pages each, and the bulk
// cost each of them about twenty fresh pages at every start. No count of SQLite's memory is kept
// (nothing reads it; keeping it serialises every allocation of every connection). SQLite's small
// blocks (a statement's cursors and record buffer, taken and given back at every run) are kept per
// thread for the next run instead of going back to the system (SQLiteMemory.h).
//
// Every connection opened afterwards deletes as the platform's own SQLite does, without
// overwriting the deleted content with zeros (the library this runs on is built to overwrite it):
// a store at its limit deletes its oldest rows as it takes new ones, and the overwriting made each
// such delete journal and rewrite the freed pages and clear every deleted cell, a quarter of the
// delete's work. A connection may still turn it on for itself with PRAGMA secure_delete.
//
// Every file a connection opens afterwards goes through the process's own file layer, which joins
// SQLite's runs of adjacent writes into one system call each (SQLiteWriteCoalescing.h).
//
// Call it first in main, before any thread uses SQLite: once SQLite has started, the memory
// settings change nothing and it returns false (connections opened later still get their defaults).
bool SQLiteConfigureProcess();
