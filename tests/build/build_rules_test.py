#!/usr/bin/env python3
"""The build's own rules on planted trees: the include roots refuse an include of an area a target
does not link in every spelling, a header is read through its own area's root, the layers refuse
an upward or same-layer link however it is made, scripts/check_layers.py, scripts/check_unity.py and
scripts/check_sizes.py find what they are there to find, and the clang build loads the precompiled
test framework only into test files whose earlier includes are proven elsewhere.
(scripts/check_forks.py is held to its planted trees by fork_children_test.py.)

Each case plants a small tree of areas in a temporary folder that uses the project's
cmake/Areas.cmake, and a control case beside it shows that the same tree builds (or passes) without
the planted fault, so that a refusal is the rule's and not a broken fixture's.

  build_rules_test.py --source <checkout> --cxx <C++ compiler> [unittest arguments]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

# libprotobuf's message header, as its include path names it (vendor folder, then protobuf/).
PROTOBUF_MESSAGE_HEADER = os.path.relpath(
    next(os.path.join(d, 'protobuf', 'message.h') for d in sorted(os.scandir('/usr/include'), key=lambda e: e.name)
         if os.path.isfile(os.path.join(d, 'protobuf', 'message.h'))), '/usr/include')

SOURCE = None
CXX = None

HIGH_HEADER = 'sdk/high/High.h'
# The configuration's refusal of the planted area's link to the upper one.
UPWARD = 'platform_low (layer 0, layer 0) links sdk_high (layer 1, layer 1)'

# The planted area includes the upper area's header, which it does not link, in each spelling.
SPELLINGS = {
    'plain': '#include "sdk/high/High.h"',
    'angle': '#include <sdk/high/High.h>',
    'dot': '#include "./sdk/high/High.h"',
    'double_slash': '#include "sdk//high/High.h"',
    'through_parent': '#include "platform/../sdk/high/High.h"',
    'relative': '#include "../../sdk/high/High.h"',
    'relative_from_header': '#include "platform/plant_relative_from_header/Inner.h"',
}


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w') as f:
        f.write(textwrap.dedent(text).lstrip())


def run(command, cwd=None):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True)


def project(root, layers, areas, extra=''):
    """A project of areas: layers {target: rank}, areas {folder: CMake call}."""
    lines = ['cmake_minimum_required(VERSION 3.25)', 'project(Planted LANGUAGES CXX)',
             'set(CMAKE_CXX_STANDARD 20)', f'include({SOURCE}/cmake/Areas.cmake)']
    lines += [f'corv_layer({rank} "layer {rank}" {target})' for target, rank in layers.items()]
    for folder, call in areas.items():
        write(root, f'{folder}/CMakeLists.txt', call + '\n')
        lines.append(f'add_subdirectory({folder})')
    lines.append(extra)
    lines.append('corv_check_include_paths(${CMAKE_SOURCE_DIR})')
    lines.append('corv_check_link_graph(${CMAKE_SOURCE_DIR})')
    write(root, 'CMakeLists.txt', '\n'.join(lines) + '\n')


def configure(root, build, *options):
    return run(['cmake', '-S', root, '-B', build, '-G', 'Ninja', f'-DCMAKE_CXX_COMPILER={CXX}',
                '-DCMAKE_CXX_COMPILER_LAUNCHER=', *options])


class Planted(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='corv-planted-')
        self.root = os.path.join(self.folder, 'src')
        self.build = os.path.join(self.folder, 'build')
        write(self.root, 'platform/low/Low.h', '#pragma once\ninline int low() { return 1; }\n')
        write(self.root, 'platform/low/Low.cpp', '#include "platform/low/Low.h"\nint lowAnswer() { return low(); }\n')
        write(self.root, HIGH_HEADER, '#pragma once\ninline int high() { return 2; }\n')
        write(self.root, 'sdk/high/High.cpp',
              f'#include "{HIGH_HEADER}"\n#include "platform/low/Low.h"\nint highAnswer() {{ return high() + low(); }}\n')

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def areas(self, **more):
        areas = {'platform/low': 'corv_area_library(platform_low)',
                 'sdk/high': 'corv_area_library(sdk_high DEPS platform_low)'}
        areas.update(more)
        return areas

    def assertConfigured(self, done, refusal=None):
        """The configuration passed (no refusal) or stopped, saying the refusal (its words read across
        the lines they were broken into)."""
        if refusal is None:
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        else:
            self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn(refusal, ' '.join(done.stderr.split()))


class IncludeRoots(Planted):
    def test_an_include_of_an_area_not_linked_fails_to_compile_in_every_spelling(self):
        layers = {'platform_low': 0, 'sdk_high': 1, 'app_control': 2}
        areas = self.areas(**{'app/control': 'corv_area_library(app_control DEPS sdk_high platform_low)'})
        write(self.root, 'app/control/Control.cpp',
              f'#include "{HIGH_HEADER}"\n#include "platform/low/Low.h"\nint control() {{ return high() + low(); }}\n')
        for name, include in SPELLINGS.items():
            target = f'platform_plant_{name}'
            layers[target] = 2
            # Linking the lower area only; the unity file and a file compiled on its own both.
            unity = '' if name != 'plain' else ' NO_UNITY'
            areas[f'platform/plant_{name}'] = f'corv_area_library({target}{unity} DEPS platform_low)'
            write(self.root, f'platform/plant_{name}/Plant.cpp',
                  f'{include}\n#include "platform/low/Low.h"\nint plant() {{ return high() + low(); }}\n')
        write(self.root, 'platform/plant_relative_from_header/Inner.h', '#include "../../sdk/high/High.h"\n')
        project(self.root, layers, areas)
        done = configure(self.root, self.build)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        control = run(['cmake', '--build', self.build, '--target', 'app_control'])
        self.assertEqual(control.returncode, 0, control.stdout + control.stderr)
        for name in SPELLINGS:
            with self.subTest(spelling=name):
                built = run(['cmake', '--build', self.build, '--target', f'platform_plant_{name}'])
                self.assertNotEqual(built.returncode, 0, f'{SPELLINGS[name]} compiled without linking sdk_high')
                self.assertIn('High.h', built.stdout + built.stderr)

    def test_a_header_is_read_through_its_own_area_root(self):
        # A platform header that includes the SDK, which only an SDK file includes: that file builds
        # (control), the header's own check finds no such file. An SDK header that no file of its
        # own includes first is read on its own and passes (control); a header that a file of its
        # own area includes first is read by that file's compile and gets no check of its own.
        write(self.root, 'platform/low/Up.h', '#pragma once\n#include "sdk/high/High.h"\n')
        write(self.root, 'sdk/high/Lone.h', '// Read by no file.\n#pragma once\n#include "platform/low/Low.h"\n')
        write(self.root, 'sdk/high/Uses.cpp', '#include "platform/low/Up.h"\nint uses() { return high(); }\n')
        project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas())
        done = configure(self.root, self.build)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        control = run(['cmake', '--build', self.build, '--target', 'sdk_high', 'platform_low'])
        self.assertEqual(control.returncode, 0, control.stdout + control.stderr)
        checked = run(['cmake', '--build', self.build, '--target', 'platform_low_headers', '--', '-k', '0'])
        self.assertNotEqual(checked.returncode, 0)
        self.assertRegex(checked.stdout, r"platform/low/Up\.h:2:\d+: fatal error: (sdk/high/High\.h: No such file|'sdk/high/High\.h' file not found)")
        self.assertEqual(checked.stdout.count('FAILED:'), 1, checked.stdout)
        high = run(['cmake', '--build', self.build, '--target', 'sdk_high_headers'])
        self.assertEqual(high.returncode, 0, high.stdout + high.stderr)
        objects = run(['ninja', '-C', self.build, '-t', 'targets', 'all']).stdout
        checked = sorted(re.findall(r'_headers/((?:platform|sdk)/\S+\.h)\.cpp\.o:', objects))
        self.assertEqual(checked, ['platform/low/Up.h', 'sdk/high/Lone.h'])

    def test_the_files_a_build_opened_are_held_to_the_roots(self):
        # What the compiler opened, after the build: an .inc of the lower area that includes the
        # upper one, read only by an upper file (no header check covers it), and an include that
        # climbs out of its root into another area's. The control builds the same tree without them.
        write(self.root, 'platform/low/Table.inc', '#include "sdk/high/High.h"\n')
        write(self.root, 'sdk/high/Uses.cpp', '#include "platform/low/Low.h"\nint uses() { return low(); }\n')
        write(self.root, 'platform/low/Escape.cpp', '#include "platform/low/Low.h"\nint escape() { return low(); }\n')
        project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas())
        check = [sys.executable, os.path.join(SOURCE, 'scripts', 'check_opened_headers.py'), self.build]
        done = configure(self.root, self.build, '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON')
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        built = run(['cmake', '--build', self.build])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        control = run(check)
        self.assertEqual(control.returncode, 0, control.stdout + control.stderr)

        write(self.root, 'sdk/high/Uses.cpp', '#include "platform/low/Table.inc"\nint uses() { return high(); }\n')
        write(self.root, 'platform/low/Escape.cpp',
              '#include "../../../sdk_high/sdk/high/High.h"\nint escape() { return high(); }\n')
        built = run(['cmake', '--build', self.build])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        refused = run(check)
        self.assertNotEqual(refused.returncode, 0)
        self.assertRegex(refused.stderr, r'platform/low/Table\.inc: read only by the files of other areas .*'
                                         r'never through its own area platform_low')
        self.assertRegex(refused.stderr, r'sdk/high/High\.h: opened from the root of sdk_high by '
                                         r'\S*platform_low\S*, which does not see that root')
        self.assertEqual(refused.stderr.count('check_opened_headers: platform/') +
                         refused.stderr.count('check_opened_headers: sdk/'), 2, refused.stderr)

    def test_the_files_a_build_opened_are_held_to_the_roots_its_configuration_gave(self):
        # An include folder on a compile's command counts only where the configuration gave it to
        # the compile's target (include-roots.txt): struck from the listing, the lower area's root
        # no longer passes for the upper area's compiles, though their commands still name it.
        write(self.root, 'sdk/high/Uses.cpp', '#include "platform/low/Low.h"\nint uses() { return low(); }\n')
        project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas())
        check = [sys.executable, os.path.join(SOURCE, 'scripts', 'check_opened_headers.py'), self.build]
        done = configure(self.root, self.build, '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON')
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        built = run(['cmake', '--build', self.build, '--target', 'sdk_high'])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        control = run(check)
        self.assertEqual(control.returncode, 0, control.stdout + control.stderr)
        listing = os.path.join(self.build, 'include-roots.txt')
        with open(listing) as f:
            lines = f.read().splitlines()
        self.assertIn('sdk_high sdk_high platform_low', lines)
        with open(listing, 'w') as f:
            f.write('\n'.join('sdk_high sdk_high' if line.startswith('sdk_high ') else line for line in lines) + '\n')
        refused = run(check)
        self.assertNotEqual(refused.returncode, 0)
        self.assertRegex(refused.stderr, r'platform/low/Low\.h: opened from the root of platform_low by \S*sdk_high\S*, '
                                         r'which does not see that root')

    def test_a_header_reached_through_a_folder_of_links_counts_as_the_file_it_leads_to(self):
        # An include folder outside the roots (in the build folder, or outside it) whose links lead
        # into another area's root, or a link in the area's own root to another area's header, passes
        # the configuration, which sees a folder of its own: what the compiler opened through it is
        # held to the root it leads into. The controls give the same folders a generated header of
        # their own and a link into the area's own root.
        high, gen = '${CORV_ROOTS}/sdk_high', '${CMAKE_BINARY_DIR}/gen'
        outside = os.path.join(self.folder, 'links')
        upper = '#include "sdk/high/High.h"\nint up() { return high(); }\n'
        cases = {
            'a folder link in the build folder': (f'file(CREATE_LINK {high}/sdk {gen}/sdk SYMBOLIC)', upper, True),
            'a file link in the build folder': (f'file(CREATE_LINK {high}/sdk/high/High.h {gen}/High.h SYMBOLIC)',
                                                '#include "High.h"\nint up() { return high(); }\n', True),
            'a folder link outside the build': (f'file(CREATE_LINK {high}/sdk {outside}/sdk SYMBOLIC)', upper, True),
            'a link in its own root': (
                f'file(CREATE_LINK {high}/{HIGH_HEADER} ${{CORV_ROOTS}}/platform_low/platform/low/Gen.h SYMBOLIC)',
                '#include "platform/low/Gen.h"\nint up() { return high(); }\n', True),
            'control, a generated header': (f'file(WRITE {gen}/g/Gen.h "inline int gen() {{ return 3; }}")',
                                            '#include "g/Gen.h"\nint up() { return gen(); }\n', False),
            'control, a link into its own root': (
                f'file(CREATE_LINK ${{CORV_ROOTS}}/platform_low/platform {gen}/platform SYMBOLIC)',
                '#include "platform/low/Low.h"\nint up() { return low(); }\n', False),
        }
        check = [sys.executable, os.path.join(SOURCE, 'scripts', 'check_opened_headers.py'), self.build]
        for name, (link, text, refused) in cases.items():
            with self.subTest(case=name):
                shutil.rmtree(self.build, ignore_errors=True)
                shutil.rmtree(outside, ignore_errors=True)
                write(self.root, 'platform/low/Up.cpp', text)
                folder = outside if 'outside' in name else gen
                project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas(),
                        extra=f'file(MAKE_DIRECTORY {folder})\n{link}\n'
                              f'target_include_directories(platform_low PRIVATE {folder})')
                done = configure(self.root, self.build, '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON')
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                built = run(['cmake', '--build', self.build])
                self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
                checked = run(check)
                self.assertEqual(checked.returncode != 0, refused, checked.stdout + checked.stderr)
                if refused:
                    self.assertRegex(checked.stderr, r'sdk/high/High\.h: opened from the root of sdk_high by '
                                                     r'\S*platform_low\S*, which does not see that root')

    def test_a_precompiled_header_stops_the_configuration(self):
        # A precompiled header is included by no file: an upper area's, or one reused from an upper
        # target that sees its root, gave the lower area's files its code past every check. The
        # control is the same tree without it.
        top = {'app/top': 'corv_area_library(app_top DEPS sdk_high)'}
        write(self.root, 'app/top/Top.cpp', f'#include "{HIGH_HEADER}"\nint top() {{ return high(); }}\n')
        upper = f'target_precompile_headers(app_top PRIVATE ${{CORV_ROOTS}}/sdk_high/{HIGH_HEADER})'
        cases = {
            'an upper header': f'target_precompile_headers(platform_low PRIVATE ${{CORV_ROOTS}}/sdk_high/{HIGH_HEADER})',
            'reused from an upper target': f'{upper}\ntarget_precompile_headers(platform_low REUSE_FROM app_top)',
            'given on': f'add_library(given INTERFACE)\ntarget_precompile_headers(given INTERFACE <vector>)\n'
                        'target_link_libraries(platform_low PRIVATE given)',
            'control': '',
        }
        for name, extra in cases.items():
            with self.subTest(case=name):
                shutil.rmtree(self.build, ignore_errors=True)
                project(self.root, {'platform_low': 0, 'sdk_high': 1, 'app_top': 2}, self.areas(**top), extra=extra)
                done = configure(self.root, self.build)
                self.assertConfigured(done, None if name == 'control' else 'is given a precompiled header')

    def test_a_folder_of_the_checkout_on_an_include_path_stops_the_configuration(self):
        project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas(),
                extra='target_include_directories(sdk_high PRIVATE ${CMAKE_SOURCE_DIR})')
        done = configure(self.root, self.build)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn('has ' + self.root + ' on its include path', done.stderr.replace('\n', ' '))


    def test_an_include_root_of_an_area_not_linked_stops_the_configuration(self):
        # The lower area names the upper one's root by hand, in every spelling of the folder; the
        # upper area naming the lower one's, which it links, is the control, in the same spellings.
        link = 'file(CREATE_LINK ${CORV_ROOTS}/sdk_high ${CMAKE_BINARY_DIR}/elsewhere SYMBOLIC)\n'
        for name, extra, refused in (
                ('unlinked', 'target_include_directories(platform_low PRIVATE ${CORV_ROOTS}/sdk_high)', True),
                ('unlinked inside', 'target_include_directories(platform_low PRIVATE ${CORV_ROOTS}/sdk_high/sdk)', True),
                ('dot', 'target_include_directories(platform_low PRIVATE ${CORV_ROOTS}/./sdk_high)', True),
                ('dot above', 'target_include_directories(platform_low PRIVATE ${CMAKE_BINARY_DIR}/./roots/sdk_high)', True),
                ('through its own', 'target_include_directories(platform_low PRIVATE ${CORV_ROOTS}/platform_low/../sdk_high)',
                 True),
                ('double slash', 'target_include_directories(platform_low PRIVATE ${CORV_ROOTS}//sdk_high)', True),
                ('every root', 'target_include_directories(platform_low PRIVATE ${CORV_ROOTS}/.)', True),
                ('a link', link + 'target_include_directories(platform_low PRIVATE ${CMAKE_BINARY_DIR}/elsewhere)', True),
                ('expression', 'target_include_directories(platform_low PRIVATE $<BUILD_INTERFACE:${CORV_ROOTS}/sdk_high>)',
                 True),
                ('a source', 'set_source_files_properties(${CORV_ROOTS}/platform_low/platform/low/Low.cpp TARGET_DIRECTORY '
                             'platform_low PROPERTIES INCLUDE_DIRECTORIES ${CORV_ROOTS}/sdk_high)', True),
                ('linked', 'target_include_directories(sdk_high PRIVATE ${CORV_ROOTS}/platform_low)', False),
                ('linked, dot', 'target_include_directories(sdk_high PRIVATE ${CORV_ROOTS}/./platform_low)', False),
                ('linked, expression',
                 'target_include_directories(sdk_high PRIVATE $<BUILD_INTERFACE:${CORV_ROOTS}/platform_low>)', False)):
            with self.subTest(case=name):
                shutil.rmtree(self.build, ignore_errors=True)
                project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas(), extra=extra)
                done = configure(self.root, self.build)
                self.assertEqual(done.returncode != 0, refused, done.stderr)
                if refused:
                    self.assertRegex(done.stderr.replace('\n', ' '),
                                     'platform_low has the include root of (sdk_high|every area) on its include path')

    def test_a_compile_option_that_gives_a_folder_a_forced_include_or_a_macro_stops_the_configuration(self):
        # Given as options, an upper area's root, a forced include of its header or its macro would
        # pass the include roots and the layer checks, which read the areas' own rules. The control
        # gives the same target options of other kinds, the precompiled framework's forced include
        # among them.
        high = '${CORV_ROOTS}/sdk_high'
        cases = {
            'include folder': f'target_compile_options(platform_low PRIVATE -I{high})',
            'include folder apart': f'target_compile_options(platform_low PRIVATE -I {high})',
            'system folder': f'target_compile_options(platform_low PUBLIC -isystem {high})',
            'quoted folder': f'target_compile_options(platform_low PRIVATE -iquote{high})',
            'forced include': f'target_compile_options(platform_low INTERFACE -include {high}/sdk/high/High.h)',
            'macro': 'target_compile_options(platform_low PRIVATE -DHIGH_ONLY)',
            'macro in an expression': 'target_compile_options(platform_low PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-DHIGH_ONLY>)',
            'through the preprocessor': 'target_compile_options(platform_low PRIVATE -Wp,-DHIGH_ONLY)',
            'flags property': f'set_target_properties(platform_low PROPERTIES COMPILE_FLAGS "-Wall -I{high}")',
            'a source': f'set_source_files_properties(${{CORV_ROOTS}}/platform_low/platform/low/Low.cpp TARGET_DIRECTORY '
                        f'platform_low PROPERTIES COMPILE_OPTIONS -I{high})',
            'folder options': f'add_compile_options(-I{high})\ncorv_area_library(platform_low)',
            'folder definitions': f'add_definitions(-I{high})\ncorv_area_library(platform_low)',
            'folder flags': f'string(APPEND CMAKE_CXX_FLAGS " -I{high}")\ncorv_area_library(platform_low)',
            # Files of more options, which no check reads (a macro in them would pass check_layers).
            'response file': 'target_compile_options(platform_low PRIVATE @${CMAKE_SOURCE_DIR}/flags.rsp)',
            'response file in an expression': 'target_compile_options(platform_low PRIVATE $<1:@flags.rsp>)',
            'specs file': 'target_compile_options(platform_low PRIVATE -specs=${CMAKE_SOURCE_DIR}/flags.specs)',
        }
        control = ('target_compile_options(platform_low PRIVATE -Wall -Wno-unused $<$<CONFIG:Debug>:-O0>)\n'
                   'set_source_files_properties(${CORV_ROOTS}/platform_low/platform/low/Low.cpp TARGET_DIRECTORY '
                   'platform_low PROPERTIES COMPILE_OPTIONS -Wextra)\n'
                   'target_compile_definitions(platform_low PRIVATE LOW_OWN)')
        for name, extra in list(cases.items()) + [('control', control)]:
            with self.subTest(case=name):
                shutil.rmtree(self.build, ignore_errors=True)
                folder_call = extra if extra.endswith('corv_area_library(platform_low)') else None
                areas = self.areas(**({'platform/low': folder_call} if folder_call else {}))
                project(self.root, {'platform_low': 0, 'sdk_high': 1}, areas, extra='' if folder_call else extra)
                done = configure(self.root, self.build)
                self.assertConfigured(done, None if name == 'control' else 'is given the compile option')


class Layers(Planted):
    CASES = {
        # name: (layers, the call of platform/low, expected message)
        'upward': ({'platform_low': 0, 'sdk_high': 1}, 'corv_area_library(platform_low DEPS sdk_high)', UPWARD),
        'same layer': ({'platform_low': 1, 'sdk_high': 1}, 'corv_area_library(platform_low PRIVATE_DEPS sdk_high)',
                       'platform_low (layer 1, layer 1) links sdk_high (layer 1, layer 1)'),
        'no layer': ({'sdk_high': 1}, 'corv_area_library(platform_low)', 'platform_low has no layer'),
    }

    def test_a_link_that_is_not_downward_stops_the_configuration(self):
        for name, (layers, low_call, message) in self.CASES.items():
            with self.subTest(case=name):
                shutil.rmtree(self.build, ignore_errors=True)
                project(self.root, layers, self.areas(**{'platform/low': low_call}))
                self.assertConfigured(configure(self.root, self.build), message)

    def test_an_upward_edge_made_outside_the_area_helper_stops_the_configuration(self):
        for keyword in ('PUBLIC', 'PRIVATE', 'INTERFACE'):
            with self.subTest(keyword=keyword):
                shutil.rmtree(self.build, ignore_errors=True)
                project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas(),
                        extra=f'target_link_libraries(platform_low {keyword} sdk_high)')
                self.assertConfigured(configure(self.root, self.build), UPWARD)

    def test_an_upward_edge_through_a_target_without_a_layer_stops_the_configuration(self):
        # A target of no layer between two areas (an interface library, an imported target) passes
        # on what it links: the area behind it is the linking area's own link. The control goes
        # downward through the same kind of target.
        cases = {
            'interface library': ('add_library(bridge INTERFACE)\ntarget_link_libraries(bridge INTERFACE sdk_high)\n'
                                  'target_link_libraries(platform_low PRIVATE bridge)', True),
            'imported target': ('add_library(bridge INTERFACE IMPORTED)\nset_target_properties(bridge PROPERTIES '
                                'INTERFACE_LINK_LIBRARIES "$<LINK_ONLY:sdk_high>")\n'
                                'target_link_libraries(platform_low PUBLIC bridge)', True),
            'two in a row': ('add_library(b1 INTERFACE)\nadd_library(b2 INTERFACE)\ntarget_link_libraries(b2 INTERFACE sdk_high)\n'
                             'target_link_libraries(b1 INTERFACE b2)\ntarget_link_libraries(platform_low PRIVATE b1)', True),
            'control, downward': ('add_library(bridge INTERFACE)\ntarget_link_libraries(bridge INTERFACE platform_low)\n'
                                  'target_link_libraries(sdk_high PRIVATE bridge)', False),
        }
        for name, (extra, refused) in cases.items():
            with self.subTest(case=name):
                shutil.rmtree(self.build, ignore_errors=True)
                project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas(), extra=extra)
                self.assertConfigured(configure(self.root, self.build), UPWARD if refused else None)

    def test_downward_links_configure(self):
        # A plain call that links downwards is as good as the helper's.
        project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas(),
                extra='target_link_libraries(sdk_high PRIVATE platform_low)')
        self.assertConfigured(configure(self.root, self.build))


class TestLimits(Planted):
    def test_every_test_has_the_limit_and_none_may_raise_it(self):
        # A test made without a limit gets the build's; one that raises it stops the configuration,
        # one that lowers it keeps its own.
        cases = {
            'no limit of its own': ('', 0, '1200.0'),
            'a lower limit': ('set_tests_properties(planted PROPERTIES TIMEOUT 60)', 0, '60.0'),
            'two hours': ('set_tests_properties(planted PROPERTIES TIMEOUT 7200)', 1, None),
            'no limit at all': ('set_property(TEST planted PROPERTY TIMEOUT 0)', 1, None),
        }
        for name, (more, refused, limit) in cases.items():
            with self.subTest(case=name):
                shutil.rmtree(self.build, ignore_errors=True)
                project(self.root, {'platform_low': 0, 'sdk_high': 1}, self.areas(),
                        extra=f'enable_testing()\nadd_test(NAME planted COMMAND true)\n{more}')
                done = configure(self.root, self.build)
                self.assertConfigured(done, 'The test planted has the limit' if refused else None)
                if refused:
                    continue
                shown = run(['ctest', '--show-only=json-v1'], cwd=self.build)
                properties = {p['name']: p['value'] for p in json.loads(shown.stdout)['tests'][0]['properties']}
                self.assertEqual(str(properties.get('TIMEOUT')), limit)


class Checkers(Planted):
    def check(self, script):
        return run([sys.executable, os.path.join(SOURCE, 'scripts', script), '--root', self.root])

    def plant(self, files, low_call='corv_area_library(platform_low)',
              high_call='corv_area_library(sdk_high DEPS platform_low)', more_calls=None):
        write(self.root, 'platform/low/CMakeLists.txt', low_call + '\n')
        write(self.root, 'sdk/high/CMakeLists.txt', high_call + '\n')
        for folder, call in (more_calls or {}).items():
            write(self.root, f'{folder}/CMakeLists.txt', call + '\n')
        for path, text in files.items():
            write(self.root, path, text)

    def test_check_layers_passes_a_clean_tree(self):
        self.plant({})
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_check_layers_refuses_spellings_outside_the_roots(self):
        spellings = {
            'deep_relative': '#include "../../../../../../../sdk/high/High.h"',
            'absolute': f'#include "{self.root}/sdk/high/High.h"',
            'dot': '#include "./High.h"',
            'double_slash': '#include "sdk//high/High.h"',
            'macro': '#define PLANTED "sdk/high/High.h"\n#include PLANTED',
            'has_include': '#if __has_include("../x/High.h")\n#endif',
            # Into the root of another area in the build folder, from the includer's own root.
            'sibling_root': '#include "../../../sdk_high/sdk/high/High.h"',
            # Written so that a reading of the text as text misses the directive.
            'comment_in_directive': '#/**/include "../../../sdk_high/sdk/high/High.h"',
            'comment_across_lines': '#include /* a comment\n  of two lines */ "../sdk_high/sdk/high/High.h"',
            'digraph': '%:include "../../../sdk_high/sdk/high/High.h"',
            'splice_in_name': '#inc\\\nlude "/abs/sdk/high/High.h"',
            'splice_after_hash': '# \\\n  include "../High.h"',
            # White space the preprocessor accepts around "#" beside spaces and tabs.
            'form_feed': 'int before;\n\f#include "../../../sdk_high/sdk/high/High.h"',
            'vertical_tab_after_hash': '#\vinclude "/abs/sdk/high/High.h"',
            'form_feed_after_hash': '#\finclude "../High.h"',
        }
        self.plant({f'sdk/high/{name}.cpp': text + '\n' for name, text in spellings.items()})
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 1)
        for name in spellings:
            with self.subTest(spelling=name):
                self.assertRegex(done.stdout, rf'sdk/high/{name}\.cpp:\d+: includes')

    def test_check_layers_reads_no_directive_where_the_preprocessor_reads_none(self):
        # Control of the case above: the same paths in a comment, a string and a raw string.
        self.plant({'sdk/high/Quiet.cpp': textwrap.dedent('''
            /* #include "../../../sdk_high/sdk/high/High.h"
            #include "/abs/High.h" */
            // #include "../High.h" \\
            #include "../High.h"
            const char* text = "#include \\"../High.h\\"";
            const char* raw = R"(
            #include "../High.h"
            )";
            #include "sdk/high/High.h" /* a comment
            #include "../High.h" */
            ''')})
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_check_layers_refuses_an_outside_header_not_linked_and_a_link_nothing_uses(self):
        # platform_low loads libheif itself: its own include is fine, the area above it sees none.
        outside = ['gtest/gtest.h', 'gmock/gmock.h', PROTOBUF_MESSAGE_HEADER, 'benchmark/benchmark.h', 'expat.h']
        self.plant({'sdk/high/Store.cpp': '#include <sqlite3.h>\n', 'app/top/Top.cpp': '#include "platform/low/Low.h"\n',
                    'platform/low/Heif.cpp': '#include <libheif/heif.h>\n', 'sdk/high/Heif.cpp': '#include <libheif/heif.h>\n',
                    'platform/low/Outside.cpp': ''.join(f'#include <{h}>\n' for h in outside),
                    # A test binary links the test framework without naming it.
                    'tests/high/HighTest.cpp': '#include <gtest/gtest.h>\n#include "sdk/high/High.h"\n'},
                   low_call='corv_area_library(platform_low PRIVATE_DEPS OpenSSL::Crypto LOADED PkgConfig::LIBHEIF)',
                   more_calls={'app/top': 'corv_area_library(app_top DEPS sdk_high platform_low)',
                               'tests/high': 'corv_area_tests(high_tests DEPS sdk_high)'})
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 1)
        self.assertIn('sdk/high/Store.cpp:1: includes <sqlite3.h>, whose library sdk_high does not link', done.stdout)
        self.assertIn('sdk/high/Heif.cpp:1: includes <libheif/heif.h>, whose library sdk_high does not link', done.stdout)
        self.assertNotIn('platform/low/Heif.cpp', done.stdout)
        self.assertIn('platform_low links OpenSSL::Crypto, whose headers none of its files include', done.stdout)
        self.assertIn('app_top links sdk_high, whose headers none of its files include', done.stdout)
        self.assertNotIn('app_top links platform_low', done.stdout)
        for line, header in enumerate(outside, 1):
            with self.subTest(header=header):
                self.assertIn(f'platform/low/Outside.cpp:{line}: includes <{header}>, whose library platform_low does not link',
                              done.stdout)
        self.assertNotIn('HighTest.cpp', done.stdout)

    def test_check_layers_refuses_an_upper_area_named_behind_a_condition(self):
        # Each of these compiles in the lower area's own build (the branch is skipped there, or
        # the macro is never defined), and would bring the upper area into a file of an area that
        # links both.
        self.plant({
            'platform/low/Conditional.h': textwrap.dedent('''
                #pragma once
                #if __has_include("sdk/high/High.h")
                #include "sdk/high/High.h"
                #endif
                #if 0
                #include <sdk/high/Absent.h>
                #endif
                #ifdef HIGH_ONLY
                inline int up() { return 1; }
                #endif
                #if defined(LOW_OWN) || defined(HIGH_TOO)
                #endif
                ''').lstrip(),
            'platform/low/Own.h': '#pragma once\n#define LOW_OWN 1\n',
            'sdk/high/Flags.h': '#pragma once\n#define HIGH_ONLY 1\n#define HIGH_TOO 1\n',
            # Control: the upper area names the lower one's header and macro, which it links.
            'sdk/high/Uses.cpp': '#if __has_include("platform/low/Low.h")\n#include "platform/low/Low.h"\n#endif\n'
                                 '#ifdef LOW_OWN\n#endif\n',
        })
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 1)
        lines = sorted((line for line in done.stdout.splitlines() if 'Conditional.h' in line),
                       key=lambda line: int(line.split(':')[1]))
        self.assertEqual(lines, [
            'platform/low/Conditional.h:2: names "sdk/high/High.h" of sdk_high, which platform_low does not link',
            'platform/low/Conditional.h:3: names "sdk/high/High.h" of sdk_high, which platform_low does not link',
            'platform/low/Conditional.h:6: names "sdk/high/Absent.h" of sdk_high, which platform_low does not link',
            'platform/low/Conditional.h:8: tests the macro HIGH_ONLY, which only sdk_high define(s), and '
            'platform_low links none of them',
            'platform/low/Conditional.h:11: tests the macro HIGH_TOO, which only sdk_high define(s), and '
            'platform_low links none of them'], done.stdout)
        self.assertNotIn('sdk/high/Uses.cpp', done.stdout)

    def test_check_layers_refuses_an_upper_areas_macro_given_as_an_option(self):
        # The upper area gives macros as options and definitions of every kind; the lower area's
        # own, given the same ways, are the control.
        self.plant({
            'platform/low/Conditional.h': ''.join(f'#pragma once\n#ifdef {macro}\n#endif\n' for macro in (
                'HIGH_OPTION', 'HIGH_DEFINITION', 'HIGH_PROPERTY', 'HIGH_FLAGS', 'HIGH_SOURCE', 'HIGH_GIVEN', 'LOW_OPTION',
                'LOW_OWN')),
        }, low_call='corv_area_library(platform_low)\ntarget_compile_options(platform_low PRIVATE -DLOW_OPTION)\n'
                    'add_definitions(-DLOW_OWN)',
           high_call='corv_area_library(sdk_high DEPS platform_low)\n'
                     'target_compile_options(sdk_high PRIVATE -Wall -DHIGH_OPTION=1)\n'
                     'add_definitions(-DHIGH_DEFINITION)  # not -DIN_A_COMMENT\n'
                     'set_property(TARGET sdk_high APPEND PROPERTY COMPILE_DEFINITIONS HIGH_PROPERTY)\n'
                     'set_target_properties(sdk_high PROPERTIES COMPILE_FLAGS "-O1 -DHIGH_FLAGS")\n'
                     'set_source_files_properties(High.cpp PROPERTIES COMPILE_DEFINITIONS "HIGH_SOURCE=2")\n'
                     'set_target_properties(sdk_high PROPERTIES INTERFACE_COMPILE_DEFINITIONS HIGH_GIVEN)\n')
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 1)
        tested = re.findall(r'^platform/low/Conditional\.h:\d+: tests the macro (\w+), which only sdk_high', done.stdout, re.M)
        self.assertEqual(sorted(tested), ['HIGH_DEFINITION', 'HIGH_FLAGS', 'HIGH_GIVEN', 'HIGH_OPTION', 'HIGH_PROPERTY',
                                          'HIGH_SOURCE'], done.stdout)

    def test_check_layers_refuses_an_upper_areas_macro_given_by_a_list_of_no_area(self):
        # The top-level list and a .cmake file give the upper area's target macros by its name;
        # the lower area's own, given the same way, and a macro given to no area are the control.
        self.plant({
            'platform/low/Conditional.h': ''.join(f'#pragma once\n#ifdef {macro}\n#endif\n' for macro in (
                'HIGH_TOP', 'HIGH_PROPERTY', 'HIGH_FILE', 'HIGH_OPTION', 'LOW_TOP', 'EVERYONE')),
            'CMakeLists.txt': 'target_compile_definitions(sdk_high PUBLIC HIGH_TOP)\n'
                              'set_property(TARGET sdk_high APPEND PROPERTY COMPILE_DEFINITIONS "HIGH_PROPERTY=1")\n'
                              'target_compile_definitions(platform_low PRIVATE LOW_TOP)\n'
                              'add_compile_definitions(EVERYONE)\n',
            'cmake/Extra.cmake': 'set_target_properties(sdk_high PROPERTIES COMPILE_DEFINITIONS HIGH_FILE)\n'
                                 'target_compile_options(sdk_high PRIVATE -DHIGH_OPTION)\n',
        })
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 1)
        tested = re.findall(r'^platform/low/Conditional\.h:\d+: tests the macro (\w+), which only sdk_high', done.stdout, re.M)
        self.assertEqual(sorted(tested), ['HIGH_FILE', 'HIGH_OPTION', 'HIGH_PROPERTY', 'HIGH_TOP'], done.stdout)

    def test_check_layers_refuses_a_link_or_a_copy_of_another_areas_header(self):
        # Beside the includer, reached by its bare name: a link to the upper area's header, a copy
        # of it, a linked folder, a link out of the checkout. A link within the area and two
        # headers that say nothing of their own are the control.
        with open(os.path.join(self.root, HIGH_HEADER)) as high:
            copy = high.read()
        self.plant({
            'platform/low/Bare.cpp': '#include "Linked.h"\n#include "Copy.h"\n#include "Alias.h"\n#include "Empty.h"\n',
            'platform/low/Copy.h': copy,
            'platform/low/Empty.h': '#pragma once\n',
            'sdk/high/Empty.h': '// Nothing yet.\n#pragma once\n\n',
        })
        os.symlink('../../sdk/high/High.h', os.path.join(self.root, 'platform/low/Linked.h'))
        os.symlink('Low.h', os.path.join(self.root, 'platform/low/Alias.h'))
        os.symlink('../../sdk/high', os.path.join(self.root, 'platform/low/high'))
        outside = os.path.join(self.folder, 'Outside.h')
        write(self.folder, 'Outside.h', '#pragma once\n')
        os.symlink(outside, os.path.join(self.root, 'platform/low/Outside.h'))
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 1)
        faults = sorted(line.split(':')[0] for line in done.stdout.splitlines() if 'symbolic link' in line or 'same text' in line)
        self.assertEqual(faults, ['platform/low/Copy.h', 'platform/low/Linked.h', 'platform/low/Outside.h',
                                  'platform/low/high', 'sdk/high/High.h'], done.stdout)
        self.assertIn('platform/low/Linked.h: a symbolic link to "sdk/high/High.h" of another area', done.stdout)
        self.assertIn('platform/low/high: a symbolic link to "sdk/high" of another area', done.stdout)
        self.assertIn('platform/low/Outside.h: a symbolic link to outside the checkout', done.stdout)
        self.assertIn('platform/low/Copy.h: holds the same text as sdk/high/High.h', done.stdout)

    def test_check_layers_refuses_a_header_no_row_claims(self):
        unclaimed = ['zstd.h', 'lzma.h', 'libswresample/swresample.h', 'myzlib.h', 'vendor/zlib.h', 'bits/mine.h']
        not_linked = ['jerror.h', 'tiffvers.h', 'zlib.h']
        fine = ['vector', 'cstdio', 'sys/mman.h', 'linux/futex.h', 'immintrin.h', 'pthread.h', 'netinet/in.h',
                'sanitizer/asan_interface.h']
        self.plant({
            'platform/low/Angled.cpp': ''.join(f'#include <{h}>\n' for h in unclaimed + not_linked + fine),
            # Found on the system's path all the same when nothing of the checkout has that name.
            'platform/low/Quoted.cpp': '#include "zstd.h"\n#include "Low.h"\n',
            'platform/low/Low.h': '#pragma once\n',
        })
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 1)
        for line, header in enumerate(unclaimed + not_linked + fine, 1):
            with self.subTest(header=header):
                found = re.search(rf'^platform/low/Angled\.cpp:{line}: (.*)$', done.stdout, re.M)
                if header in fine:
                    self.assertIsNone(found)
                elif header in not_linked:
                    self.assertIn('whose library platform_low does not link', found.group(1) if found else '')
                else:
                    self.assertIn('a header of no library in the table', found.group(1) if found else '')
        self.assertIn('platform/low/Quoted.cpp:1: includes <zstd.h>, a header of no library', done.stdout)
        self.assertNotIn('Quoted.cpp:2', done.stdout)

    def test_check_layers_refuses_sqlite_named_outside_its_owner(self):
        planted = {
            'call': 'int changed(void* db) { return sqlite3_changes(db); }',
            'handle_type': 'struct sqlite3;\nstruct Store { sqlite3* db; };',
            'comment': '// counted by sqlite3_total_changes64',
            'splice': 'int opened = sqlite\\\n3_open_v2;',
            'paste': '#define SQLITE_CALL(name) sqlite ## 3_ ## name',
            'other_header': '#include <sqlite3ext.h>',
        }
        files = {f'sdk/high/{name}.cpp': f'#include <sqlite3.h>\n{text}\n' for name, text in planted.items()}
        files.update({
            'platform/low/Index.h': '#pragma once\nstruct sqlite3;\n',
            # Controls: the include alone, the owner, and a test that reads a file with SQLite.
            'sdk/high/Codes.cpp': '#include <sqlite3.h>\nint done = SQLITE_DONE;\n',
            'platform/sqlite/Connection.cpp': '#include <sqlite3.h>\nint open(sqlite3** db) { return sqlite3_open("", db); }\n',
            'tests/high/HighTest.cpp': '#include <sqlite3.h>\nint run(sqlite3* db) { return sqlite3_exec(db, "", 0, 0, 0); }\n',
        })
        # A name pasted from a macro's parameters, which no text of the file spells; and controls,
        # pastes that cannot start with it.
        files.update({
            'sdk/high/PastedCall.cpp': '#define CALL_DB(p, r) p##r\nint opened = CALL_DB(sql, ite3_open);\n',
            'sdk/high/PastedPrefix.cpp': '#define SQL_CALL(name) sql %:%: name\n',
            'sdk/high/PastedOther.cpp': '#define FIELDS(Name) k##Name##Fields\n#define TYPE(reader) ZID_TYPE_##reader\n',
        })
        self.plant(files, high_call='corv_area_library(sdk_high DEPS SQLite::SQLite3 platform_low)',
                   more_calls={'platform/sqlite': 'corv_area_library(platform_sqlite DEPS SQLite::SQLite3)',
                               'tests/high': 'corv_area_tests(high_tests DEPS sdk_high SQLite::SQLite3)'})
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 1)
        pasted = re.findall(r"^(\S+?):(\d+): pastes a name .* that could spell SQLite's C interface", done.stdout, re.M)
        self.assertEqual(sorted(pasted), [('sdk/high/PastedCall.cpp', '1'), ('sdk/high/PastedPrefix.cpp', '1'),
                                          ('sdk/high/paste.cpp', '2')], done.stdout)
        named = re.findall(r"^(\S+?):(\d+): names SQLite's C interface", done.stdout, re.M)
        expected = [(f'sdk/high/{name}.cpp', '2') for name in planted] + [('sdk/high/handle_type.cpp', '3'),
                                                                          ('platform/low/Index.h', '2')]
        self.assertEqual(sorted(named), sorted(expected), done.stdout)

    def test_check_layers_holds_the_test_helpers_and_benchmarks_to_their_own_links(self):
        # The lists of the checkout itself, which make these targets without the area helpers.
        for folder in ('bench', 'tests/support', 'tests/bench'):
            with open(os.path.join(SOURCE, folder, 'CMakeLists.txt')) as real:
                write(self.root, f'{folder}/CMakeLists.txt', real.read())
        unread = '#include <openssl/evp.h>\n#include <totally/unknown.h>\n#ifdef NOT_DEFINED\n#include <absent/Header.h>\n#endif\n'
        self.plant({
            'bench/PlantedBench.cpp': unread,
            'bench/support/BenchSupport.cpp': unread,
            'tests/bench/BenchEndProgram.cpp': unread,
            'tests/support/TemporarySandbox.cpp': unread,
            # Links of its own in bench/<Program>.cmake; an area header every program may include.
            'bench/LinkedBench.cpp': '#include <openssl/evp.h>\n#include "sdk/high/High.h"\n',
            'bench/LinkedBench.cmake': 'target_link_libraries(${bench} PRIVATE OpenSSL::Crypto)\n',
            # The test helpers link the lower area only; a header of theirs goes with its .cpp.
            'tests/support/ZMPListingHost.h': '#include "sdk/high/High.h"\n',
            'tests/support/ZMPListingHost.cpp': '#include "tests/support/ZMPListingHost.h"\n',
            'tests/support/CorpusFolder.h': '#include "sdk/high/High.h"\n',
            # A header that only test binaries include: held to what every one of them links.
            'tests/support/OnlyHeader.h': '#include "platform/low/Low.h"\n#include "sdk/high/High.h"\n',
            'tests/high/HighTest.cpp': '#include "tests/support/OnlyHeader.h"\n',
            'tests/low/LowTest.cpp': '#include "tests/support/OnlyHeader.h"\n',
            # Compiled by no target and included by none.
            'tests/support/Orphan.cpp': '#include <openssl/evp.h>\n',
            'bench/support/Stray.h': '#pragma once\n',
        }, more_calls={'tests/high': 'corv_area_tests(high_tests DEPS sdk_high)',
                       'tests/low': 'corv_area_tests(low_tests DEPS platform_low)'})
        done = self.check('check_layers.py')
        self.assertEqual(done.returncode, 1)
        for file, target in (('bench/PlantedBench.cpp', 'PlantedBench'), ('bench/support/BenchSupport.cpp', 'corv_bench_support'),
                             ('tests/bench/BenchEndProgram.cpp', 'BenchEndProgram'),
                             ('tests/support/TemporarySandbox.cpp', 'corv_test_support')):
            with self.subTest(file=file):
                self.assertIn(f'{file}:1: includes <openssl/evp.h>, whose library {target} does not link', done.stdout)
                self.assertIn(f'{file}:2: includes <totally/unknown.h>, a header of no library', done.stdout)
                self.assertIn(f'{file}:4: includes <absent/Header.h>, a header of no library', done.stdout)
        self.assertNotIn('LinkedBench', done.stdout)
        self.assertIn('tests/support/ZMPListingHost.h:1: names "sdk/high/High.h" of sdk_high, which corv_test_script does '
                      'not link', done.stdout)
        self.assertIn('tests/support/CorpusFolder.h:1: names "sdk/high/High.h" of sdk_high, which corv_test_support does '
                      'not link', done.stdout)
        self.assertNotIn('OnlyHeader.h:1', done.stdout)
        self.assertIn('tests/support/OnlyHeader.h:2: names "sdk/high/High.h" of sdk_high, which every target that '
                      'includes tests/support/OnlyHeader.h does not link', done.stdout)
        for file in ('tests/support/Orphan.cpp', 'bench/support/Stray.h'):
            with self.subTest(file=file):
                self.assertIn(f'{file}: no target of the build compiles this file nor includes it', done.stdout)

    def test_check_unity_finds_what_a_batch_would_change(self):
        self.plant({
            'sdk/high/A.cpp': '''
                #include "sdk/high/High.h"
                using namespace std;
                namespace {
                int helper(int x) { return x; }
                using Alias = int;
                struct Shape { int side; };
                }  // namespace
                static int counted = 0;
                constexpr int kLimit = 3;
                void useIt() { using namespace std::chrono; }
                #define LEAKED(x) x
                %:define DIGRAPH 1
                #define KEPT 2
                #undef KEPT
                /* #define IN_COMMENT */
                #def\\
                ine SPLICED 3
                ''',
            'sdk/high/B.cpp': '''
                namespace {
                double helper(double x) { return x; }
                using Alias = int;
                class Shape {};
                }  // namespace
                static int counted = 1;
                constexpr int kLimit = 4;
                namespace named { int shared(); }
                ''',
            'sdk/high/C.cpp': 'namespace named { int shared() { return 1; } }\n',
            'platform/low/D.cpp': 'namespace {\nint helper(int x) { return x; }\n}\n',
        })
        done = self.check('check_unity.py')
        self.assertEqual(done.returncode, 1)
        self.assertIn('sdk/high/A.cpp:2: a file-scope `using namespace`', done.stdout)
        for name in ('helper', 'Shape', 'counted', 'kLimit'):
            with self.subTest(name=name):
                self.assertIn(f'sdk_high: the file-local name {name} is defined in 2 files', done.stdout)
        # The same alias twice, a directive in a function, names of other targets and shared
        # (external) names change nothing.
        self.assertNotIn('Alias', done.stdout)
        self.assertNotIn('A.cpp:10', done.stdout)
        self.assertNotIn('platform_low', done.stdout)
        self.assertNotIn('shared', done.stdout)
        for line, macro in ((11, 'LEAKED'), (12, 'DIGRAPH'), (16, 'SPLICED')):
            with self.subTest(macro=macro):
                self.assertIn(f'sdk/high/A.cpp:{line}: the macro {macro} reaches the files batched after it', done.stdout)
        self.assertNotIn('KEPT', done.stdout)
        self.assertNotIn('IN_COMMENT', done.stdout)

    def test_check_unity_reads_the_parts_a_file_includes_where_it_includes_them(self):
        self.plant({
            'sdk/high/A.cpp': '#include "sdk/high/Part.inc"\nint a() {\n#include "sdk/high/InBody.inc"\n  return 0;\n}\n'
                              '#include "Beside.def"\n#include "sdk/high/Gone.inc"\n',
            'sdk/high/Part.inc': '#define FROM_PART 1\nusing namespace std;\nstatic int counted = 0;\n',
            # In a function's body, a directive and a static are the function's own.
            'sdk/high/InBody.inc': 'using namespace std;\nstatic int local = 0;\n',
            'sdk/high/Beside.def': '\f#\vdefine FORM_FEED 1\n',
            'sdk/high/B.cpp': 'static int counted = 1;\nstatic int local = 1;\n',
        })
        done = self.check('check_unity.py')
        self.assertEqual(done.returncode, 1)
        self.assertIn('sdk/high/Part.inc:1: the macro FROM_PART reaches the files batched after it', done.stdout)
        self.assertIn('sdk/high/Part.inc:2: a file-scope `using namespace`', done.stdout)
        self.assertIn('sdk_high: the file-local name counted is defined in 2 files (sdk/high/Part.inc:3, '
                      'sdk/high/B.cpp:1)', done.stdout)
        self.assertIn('sdk/high/Beside.def:1: the macro FORM_FEED reaches the files batched after it', done.stdout)
        self.assertIn('sdk/high/A.cpp:7: includes "sdk/high/Gone.inc", which the check cannot read', done.stdout)
        self.assertNotIn('InBody', done.stdout)
        self.assertNotIn('name local ', done.stdout)

    def test_check_unity_leaves_files_compiled_on_their_own(self):
        self.plant({'sdk/high/A.cpp': 'using namespace std;\nnamespace { int helper() { return 1; } }\n#define LEAK 1\n',
                    'sdk/high/B.cpp': 'namespace { int helper() { return 2; } }\n'},
                   high_call='corv_area_library(sdk_high NO_UNITY DEPS platform_low)')
        done = self.check('check_unity.py')
        self.assertEqual(done.returncode, 0, done.stdout)


class Sizes(Planted):
    @staticmethod
    def function(name, lines, indent=''):
        """A function of exactly `lines` lines, a lambda and a nested block inside."""
        body = [f'{indent}int {name}(int x) {{', f'{indent}  auto twice = [](int y) {{', f'{indent}    return 2 * y;',
                f'{indent}  }};', f'{indent}  if (x) {{', f'{indent}    x = twice(x);', f'{indent}  }}']
        body += [f'{indent}  x += {i};' for i in range(lines - len(body) - 2)]
        return '\n'.join(body + [f'{indent}  return x;', f'{indent}}}']) + '\n'

    def test_check_sizes_names_long_files_and_functions_only(self):
        write(self.root, 'platform/low/Long.cpp', self.function('longest', 151) + 'struct Shape {\n' +
              self.function('member', 151, '  ') + '};\n' + self.function('fits', 150))
        write(self.root, 'platform/low/Wide.cpp', '// a line\n' * 801)
        write(self.root, 'platform/low/Full.cpp', '// a line\n' * 800)
        # Tests are not the product.
        write(self.root, 'tests/low/LongTest.cpp', '// a line\n' * 900 + self.function('longTest', 200))
        done = run([sys.executable, os.path.join(SOURCE, 'scripts', 'check_sizes.py'), '--root', self.root])
        self.assertEqual(done.returncode, 1)
        self.assertIn('platform/low/Long.cpp:1: longest has 151 lines, over 150: split it along its phases', done.stdout)
        self.assertIn('platform/low/Long.cpp:153: member has 151 lines, over 150', done.stdout)
        self.assertIn('platform/low/Wide.cpp: 801 lines, over 800: split it along its phases (GUIDE.md', done.stdout)
        for quiet in ('fits', 'Full.cpp', 'LongTest', 'twice'):
            with self.subTest(quiet=quiet):
                self.assertNotIn(quiet, done.stdout)

    def test_check_sizes_finds_the_body_after_what_its_head_holds_in_braces(self):
        body = ''.join(f'  x += {i};\n' for i in range(150))
        write(self.root, 'platform/low/Heads.cpp', textwrap.dedent('''
            Counter::Counter(int start) : total_{start}, base_{{1, 2}} {
            BODY}
            int defaulted(Options options = {}, int x = 0) {
            BODY  return x;
            }
            const auto kHandler = [](int x) {
            BODY  return x;
            };
            template <class T> int constrained(T x) requires requires(T t) { t.size(); } {
            BODY  return x;
            }
            MACRO_CALL(Name, {1, 2}, {3, 4})
            MACRO_CALL(Other, {5, 6})
            int fits(int x) {
              return x;
            }
            ''').lstrip().replace('BODY', body.replace('\n', '\n', 1)))
        write(self.root, 'platform/low/Table.inc', '{1, "row"},\n' * 801)
        done = run([sys.executable, os.path.join(SOURCE, 'scripts', 'check_sizes.py'), '--root', self.root])
        self.assertEqual(done.returncode, 1)
        for line, name in ((1, 'Counter::Counter'), (153, 'defaulted'), (306, 'kHandler'), (459, 'constrained')):
            with self.subTest(name=name):
                self.assertRegex(done.stdout, rf'platform/low/Heads\.cpp:{line}: {re.escape(name)} has 15\d lines, over 150')
        self.assertIn('platform/low/Table.inc: 801 lines, over 800', done.stdout)
        self.assertNotIn('fits', done.stdout)
        self.assertNotIn('MACRO_CALL', done.stdout)


class TestPrecompiledHeader(Planted):
    # A test file's head: whether the clang build loads the precompiled test framework into it. The
    # folder's header Proven.h is compiled on its own (and includes the framework), Bare.h is
    # compiled on its own and does not, Unproven.h is not compiled on its own, and Late.h is compiled
    # on its own but reaches the framework only after Unproven.h.
    HEADS = {
        'framework_first': ('#include <gtest/gtest.h>\n', True),
        'after_library_headers': ('// A test.\n#include <cmath>\n#include <vector>\n\n#include <gtest/gtest.h>\n', True),
        'after_an_area_header': ('#include "platform/low/Low.h"\n#include <gtest/gtest.h>\n', True),
        'after_a_commented_out_local_header': ('/* #include "Unproven.h" */\n#include <gtest/gtest.h>\n', True),
        'after_an_unproven_header': ('#include "Unproven.h"\n#include <gtest/gtest.h>\n', False),
        'after_an_unproven_header_by_its_root_path': ('#include "tests/low/Unproven.h"\n#include <gtest/gtest.h>\n', False),
        'after_a_proven_header': ('#include <cmath>\n#include "Bare.h"\n#include <gtest/gtest.h>\n', True),
        'after_a_proven_header_by_its_root_path': ('#include "tests/low/Bare.h"\n#include <gtest/gtest.h>\n', True),
        'after_a_missing_area_header': ('#include "platform/low/Gone.h"\n#include <gtest/gtest.h>\n', False),
        'after_a_definition': ('#define LOW 1\n#include <gtest/gtest.h>\n', False),
        'after_code': ('#include <cmath>\nint low = 1;\n#include <gtest/gtest.h>\n', False),
        'framework_only_in_a_comment': ('// #include <gtest/gtest.h>\n#include <cmath>\n', False),
        'framework_through_a_proven_header': ('#include <cmath>\n#include "Proven.h"\nint low = 1;\n', True),
        'framework_through_an_unproven_header': ('#include "Unproven.h"\n', False),
        'framework_through_a_proven_header_after_an_unproven_one': ('#include "Late.h"\n', False),
        'no_framework_after_a_proven_header': ('#include "Bare.h"\nint low = 1;\n', False),
        # A header's own compile: the header is the file read.
        'Proven.h': (None, True),
        'Bare.h': (None, False),
        'Late.h': (None, False),
    }

    def test_the_framework_is_precompiled_only_after_headers_proven_elsewhere(self):
        write(self.root, 'platform/low/Low.h', '#pragma once\n')
        write(self.root, 'tests/low/Proven.h', '#pragma once\n#include "Bare.h"\n#include <gtest/gtest.h>\n')
        write(self.root, 'tests/low/Bare.h', '#pragma once\n#include <string>\n')
        write(self.root, 'tests/low/Unproven.h', '#pragma once\n#include <gtest/gtest.h>\n')
        write(self.root, 'tests/low/Late.h', '#pragma once\n#include "Unproven.h"\n#include <gtest/gtest.h>\n')
        files = []
        for name, (head, _) in self.HEADS.items():
            if head is not None:
                write(self.root, f'tests/low/{name}.cpp', head)
            files.append(f'{self.root}/tests/low/{name}' + ('' if head is None else '.cpp'))
        proven = ' '.join(f'{self.root}/tests/low/{name}' for name in ('Proven.h', 'Bare.h', 'Late.h'))
        script = os.path.join(self.folder, 'heads.cmake')
        write(self.folder, 'heads.cmake', f'''
            cmake_minimum_required(VERSION 3.25)
            set(CMAKE_SOURCE_DIR {self.root})
            include({SOURCE}/cmake/Areas.cmake)
            include({SOURCE}/cmake/TestPrecompiledHeader.cmake)
            set(CORV_TESTS_ROOT {self.root})
            foreach(file {" ".join(files)})
              set(corv_walked)
              corv_test_file_loads_framework(loads ${{file}} {self.root}/tests/low {proven})
              get_filename_component(name ${{file}} NAME)
              string(REGEX REPLACE "[.]cpp$" "" name "${{name}}")
              set(through)
              foreach(header IN LISTS loads_HEADERS)
                get_filename_component(header ${{header}} NAME)
                string(APPEND through ",${{header}}")
              endforeach()
              message(STATUS "${{name}} ${{loads}} ${{through}}")
            endforeach()
            ''')
        done = run(['cmake', '-P', script])
        self.assertEqual(done.returncode, 0, done.stderr)
        results = {line.split()[1]: line.split()[2:] for line in done.stdout.splitlines() if line.startswith('-- ')}
        for name, (_, expected) in self.HEADS.items():
            with self.subTest(head=name):
                self.assertEqual(results.get(name, [None])[0], 'ON' if expected else 'OFF')
        # The test headers on the way, which the clang build then compiles on their own.
        self.assertEqual(results['after_a_proven_header'][1:], [',Bare.h'])
        self.assertEqual(results['framework_through_a_proven_header'][1:], [',Proven.h,Bare.h'])


class BatchedTestFramework(Planted):
    def test_only_the_test_batches_load_the_precompiled_framework(self):
        # GCC: the unity batch of a test program loads the one precompiled copy, and must be able
        # to (-Winvalid-pch with warnings as errors); a file compiled on its own loads nothing.
        if 'Free Software Foundation' not in run([CXX, '--version']).stdout:
            self.skipTest('only the GCC builds load a precompiled framework into the test batches')
        test = '#include <gtest/gtest.h>\n#include "platform/low/Low.h"\nTEST(Low, One) { EXPECT_EQ(low(), 1); }\n'
        write(self.root, 'tests/batched/LowTest.cpp', test)
        write(self.root, 'tests/alone/LowTest.cpp', test)
        areas = self.areas(**{'tests/batched': 'corv_area_tests(batched_tests DEPS platform_low)',
                              'tests/alone': 'corv_area_tests(alone_tests NO_UNITY DEPS platform_low)'})
        project(self.root, {'platform_low': 0, 'sdk_high': 1}, areas)
        with open(os.path.join(self.root, 'CMakeLists.txt')) as f:
            text = f.read()
        # The project's test rules come before the folders that use them, as in the top-level list.
        text = text.replace('corv_layer(', f'''find_package(GTest REQUIRED)
            include({SOURCE}/cmake/TestCosts.cmake)
            include({SOURCE}/cmake/TestEnvironment.cmake)
            include({SOURCE}/cmake/TestPrecompiledHeader.cmake)
            enable_testing()
            corv_include_root(tests ${{CMAKE_SOURCE_DIR}}/tests tests_sources WHOLE)
            add_library(corv_test_support INTERFACE)
            target_include_directories(corv_test_support INTERFACE ${{CORV_TESTS_ROOT}})
            add_compile_options(-Werror)
            corv_test_precompiled_header()
            corv_layer('''.replace('\n            ', '\n'), 1)
        with open(os.path.join(self.root, 'CMakeLists.txt'), 'w') as f:
            f.write(text)
        done = configure(self.root, self.build)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        commands = run(['ninja', '-C', self.build, '-t', 'commands']).stdout.splitlines()
        batched = [c for c in commands if 'batched_tests_unity_0.cpp' in c and ' -c ' in c]
        alone = [c for c in commands if 'alone/LowTest.cpp' in c and ' -c ' in c]
        self.assertEqual((len(batched), len(alone)), (1, 1), '\n'.join(commands))
        self.assertRegex(batched[0], r' -Winvalid-pch -include \S*/corv_test_framework\.dir/cmake_pch\.hxx ')
        self.assertNotIn('cmake_pch', alone[0])
        built = run(['cmake', '--build', self.build, '--target', 'batched_tests', 'alone_tests'])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)


def main():
    global SOURCE, CXX
    parser = argparse.ArgumentParser()
    parser.add_argument('--source', required=True)
    parser.add_argument('--cxx', required=True)
    args, rest = parser.parse_known_args()
    SOURCE, CXX = os.path.abspath(args.source), args.cxx
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
