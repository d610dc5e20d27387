#!/usr/bin/env python3
"""Every read of JSON or a property list in the SDK and the application goes through the platform's
reader, which holds each read to a budget by default: this table names every call and the budget it
reads within, and the test holds the table to the source. A call the table does not know, a budget
other than the one named, the unbounded choice or a parser of another library fails it.

  outside_readers_test.py --source <checkout> [unittest arguments]
"""
import argparse
import os
import re
import sys
import unittest

SOURCE = None

# file: the budget of each of its reads, in the order they appear. "default" is the reader's own,
# scaled to the text's size; a name is a function that makes a tighter one for an answer or
# document of a known kind.
CALLERS = {
    'sdk/core/app/ZDROptions.cpp': ['default'],
    'sdk/core/heartbeat/HeartbeatStorage.cpp': ['default'],
    'sdk/core/installations/ZUVOdazeruveruroAPIService.cpp': ['limitsForAnswer'],
    'sdk/core/installations/ZUVOdazeruveruroIIDStore.cpp': ['default'],
    'sdk/core/installations/ZUVOdazeruveruroItem.cpp': ['limitsForAnswer'],
    'sdk/crash/capture/RDZFile.cpp': ['default'],
    'sdk/crash/metrickit/RDZCallStackTree.cpp': ['default'],
    'sdk/crash/metrickit/RDZMetricKitManager.cpp': ['default'],
    'sdk/crash/reports/RDZInternalReport.cpp': ['default', 'default'],
    'sdk/crash/reports/RDZReportAdapter.cpp': ['default'],
    'sdk/crash/reports/RDZSettings.cpp': ['documentLimits', 'default'],
    'sdk/crash/reports/RDZUserDefaults.cpp': ['default'],
    'sdk/measurement/engine/intake/ZIDEventJournal.cpp': ['default'],
    'sdk/measurement/engine/state/ZIDPersistentDictionary.cpp': ['default'],
    'sdk/measurement/model/app/ZIDAppMetadata.cpp': ['default'],
    'sdk/measurement/reporters/attribution/ZIDCampaignAttribution.cpp': ['default'],
    'sdk/measurement/reporters/attribution/ZIDSearchAdReporter.cpp': ['default'],
    'sdk/transport/ZTREvent+ZTRNetSupport.cpp': ['default'],
    'sdk/transport/sessions/SessionsSettings.cpp': ['default', 'limitsForAnswer'],
}

READ = re.compile(r'\b(?:JSONSerialization::JSONObjectWith(?:Data|String)|'
                  r'PropertyListSerialization::propertyListWithData)\s*\(')
# Parsers of other libraries, which would read around the budget.
OTHER_PARSERS = re.compile(r'#\s*include\s*[<"](?:nlohmann/|plist/|json/|rapidjson/|simdjson|yajl|cjson|'
                           r'libxml/|expat)')


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


def sources():
    for top in ('sdk', 'app'):
        for folder, _, names in os.walk(os.path.join(SOURCE, top)):
            for name in sorted(names):
                if name.endswith(('.cpp', '.h', '.c', '.mm')):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, SOURCE), read(path)


def budget_of(text, start):
    """The budget a read names: its argument list up to the matching parenthesis."""
    depth, at = 0, start
    while at < len(text):
        if text[at] == '(':
            depth += 1
        elif text[at] == ')':
            depth -= 1
            if depth == 0:
                break
        at += 1
    arguments = text[start:at]
    for name in ('limitsForAnswer', 'documentLimits', 'unbounded', 'ReadingLimits', 'limits'):
        if name in arguments:
            return name
    return 'default'


class OutsideReaders(unittest.TestCase):
    maxDiff = None

    def test_every_read_is_in_the_table_with_its_budget(self):
        found = {}
        for path, text in sources():
            reads = [budget_of(text, m.end() - 1) for m in READ.finditer(text)]
            if reads:
                found[path] = reads
        # A read through a local variable names the variable: it must be one of the named budgets.
        for path, reads in found.items():
            for i, budget in enumerate(reads):
                if budget == 'limits':
                    text = read(os.path.join(SOURCE, path))
                    named = [n for n in ('limitsForAnswer', 'documentLimits') if n in text]
                    self.assertEqual(len(named), 1, f'{path}: a read within "limits" made by no named budget')
                    reads[i] = named[0]
        self.assertEqual(found, CALLERS)

    def test_no_read_is_unbounded_or_through_another_parser(self):
        for path, text in sources():
            self.assertNotIn('unbounded()', text, f'{path} reads without a budget')
            self.assertIsNone(OTHER_PARSERS.search(text), f'{path} includes a parser of its own')


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--source', required=True)
    arguments, rest = parser.parse_known_args()
    SOURCE = arguments.source
    unittest.main(argv=[sys.argv[0]] + rest)
