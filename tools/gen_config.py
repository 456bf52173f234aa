#!/usr/bin/env python3
"""Turns config/ (the app configuration and its capabilities) and the shell's permission
manifests into C++ data: the configuration record, the manifests and the resolved grant table."""
import argparse, json, pathlib


def cxx_str(s):
    out = '"'
    for ch in s.encode('utf-8'):
        c = chr(ch)
        if c in '"\\':
            out += '\\' + c
        elif 32 <= ch < 127:
            out += c
        else:
            out += '\\%03o' % ch
    return out + '"'


def cxx_json(v):
    if isinstance(v, dict):
        return 'nlohmann::json::object({%s})' % ', '.join(
            '{%s, %s}' % (cxx_str(k), cxx_json(x)) for k, x in v.items())
    if isinstance(v, list):
        return 'nlohmann::json::array({%s})' % ', '.join(cxx_json(x) for x in v)
    if isinstance(v, bool):
        return 'nlohmann::json(%s)' % ('true' if v else 'false')
    if v is None:
        return 'nlohmann::json(nullptr)'
    if isinstance(v, (int, float)):
        return 'nlohmann::json(%r)' % v
    return 'nlohmann::json(std::string(%s))' % cxx_str(v)


def cxx_strings(items):
    return '{%s}' % ', '.join(cxx_str(s) for s in items)


def permission_id(prefix, command):
    return prefix + '-' + command.replace('_', '-')


def build_manifests(shell_manifests, app_commands):
    manifests = {}
    for name, spec in shell_manifests.items():
        perms = {}
        for c in spec['commands']:
            perms[permission_id('allow', c)] = {'allow': [c], 'deny': []}
            perms[permission_id('deny', c)] = {'allow': [], 'deny': [c]}
        manifests[name] = {'default': spec.get('default'), 'permissions': perms, 'sets': {}}
    perms = {}
    for c in app_commands:
        perms[permission_id('allow', c)] = {'allow': [c], 'deny': []}
        perms[permission_id('deny', c)] = {'allow': [], 'deny': [c]}
    manifests['__app-acl__'] = {'default': None, 'permissions': perms, 'sets': {}}
    return manifests


def command_key(manifest, command):
    if manifest == '__app-acl__':
        return command
    component = manifest[5:] if manifest.startswith('core:') else manifest
    return 'plugin:%s|%s' % (component, command)


def split_ref(ref):
    if ':' not in ref:
        return '__app-acl__', ref
    m, _, pid = ref.rpartition(':')
    return m, pid


def expand(manifests, ref, seen=()):
    """(manifest, permission) pairs a reference stands for."""
    m, pid = split_ref(ref)
    manifest = manifests[m]
    if pid == 'default' and manifest['default'] is not None:
        out = []
        for member in manifest['default']:
            out += expand(manifests, member if ':' in member else '%s:%s' % (m, member), seen)
        return out
    if pid not in manifest['permissions']:
        raise SystemExit('unknown permission ' + ref)
    return [(m, manifest['permissions'][pid])]


def resolve(capabilities, manifests):
    allowed, denied = {}, {}
    for cap in capabilities:
        origins = (['local'] if cap.get('local', True) else []) + cap.get('remote', {}).get('urls', [])
        for ref in cap['permissions']:
            for m, perm in expand(manifests, ref):
                for target, commands in ((allowed, perm['allow']), (denied, perm['deny'])):
                    for c in commands:
                        grants = target.setdefault(command_key(m, c), [])
                        for o in origins:
                            grants.append({'windows': cap.get('windows', []),
                                           'webviews': cap.get('webviews', []), 'origin': o})
    return allowed, denied


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--config', required=True)
    ap.add_argument('--manifests', required=True)
    ap.add_argument('--site', required=True)
    ap.add_argument('--signin', required=True)
    ap.add_argument('--companion', required=True)
    ap.add_argument('--pubkey', required=True)
    ap.add_argument('--out-dir', required=True)
    a = ap.parse_args()

    def fill(text):
        return (text.replace('@SITE_URL@', a.site).replace('@SIGNIN_URL@', a.signin)
                .replace('@UPDATER_PUBKEY@', a.pubkey))

    config_dir = pathlib.Path(a.config)
    app = json.loads(fill((config_dir / 'app.json').read_text()))
    caps = {}
    for f in sorted((config_dir / 'capabilities').glob('*.json')):
        cap = json.loads(fill(f.read_text()))
        caps[cap['identifier']] = cap
    order = app['app']['security']['capabilities']
    capabilities = [caps[name] for name in order]
    manifests = build_manifests(json.loads(pathlib.Path(a.manifests).read_text()), app['commands'])
    allowed, denied = resolve(capabilities, manifests)

    out = pathlib.Path(a.out_dir)
    out.mkdir(parents=True, exist_ok=True)
    header = '''#pragma once
// Generated from config/ at build time; do not edit.
#include <map>
#include <string>
#include <vector>

#include "shell/core/context.h"

namespace zandrel::build {

inline constexpr const char* kSiteUrl = %s;
inline constexpr const char* kSigninUrl = %s;
inline constexpr const char* kCompanionHost = %s;
inline constexpr const char* kUpdaterPubkey = %s;
inline constexpr const char* kVersion = %s;

shell::AppConfig app_config();
shell::PackageInfo package_info();
std::map<std::string, shell::PermissionManifest> manifests();
std::vector<shell::Capability> capabilities();
// Resolved at build time; only its patterns are compiled when it is made.
shell::GrantTable grant_table();

}  // namespace zandrel::build
''' % (cxx_str(a.site), cxx_str(a.signin), cxx_str(a.companion), cxx_str(a.pubkey),
       cxx_str(app['version']))

    lines = ['// Generated from config/ at build time; do not edit.',
             '#include "zandrel_config.h"', '', 'namespace zandrel::build {', '',
             'shell::AppConfig app_config() {', '    shell::AppConfig c;',
             '    c.product_name = %s;' % cxx_str(app['productName']),
             '    c.version = %s;' % cxx_str(app['version']),
             '    c.identifier = %s;' % cxx_str(app['identifier']),
             '    c.frontend_dist = %s;' % cxx_str(app['frontendDist']),
             '    c.capabilities = %s;' % cxx_strings(order),
             '    c.bundle_icons = %s;' % cxx_strings(app['bundle']['icon'])]
    for name, section in app['plugins'].items():
        lines.append('    c.plugins.emplace(%s, %s);' % (cxx_str(name), cxx_json(section)))
    lines += ['    return c;', '}', '']

    pkg = app['package']
    lines += ['shell::PackageInfo package_info() {',
              '    auto version = shell::Version::parse(%s);' % cxx_str(app['version']),
              '    if (!version) shell::fatal("package version");',
              '    return {%s, *version, %s, %s, %s};' % (
                  cxx_str(app['productName']), cxx_str(pkg['authors']),
                  cxx_str(pkg['description']), cxx_str(pkg['name'])),
              '}', '']

    lines += ['std::map<std::string, shell::PermissionManifest> manifests() {',
              '    std::map<std::string, shell::PermissionManifest> out;']
    for name, m in manifests.items():
        lines.append('    {')
        lines.append('        auto& m = out[%s];' % cxx_str(name))
        lines.append('        m.name = %s;' % cxx_str(name))
        if m['default'] is not None:
            lines.append('        m.default_set = shell::PermissionSet{"default", %s};'
                         % cxx_strings(m['default']))
        for pid, p in m['permissions'].items():
            lines.append('        m.permissions[%s] = {%s, %s, %s};' % (
                cxx_str(pid), cxx_str(pid), cxx_strings(p['allow']), cxx_strings(p['deny'])))
        lines.append('    }')
    lines += ['    return out;', '}', '']

    lines += ['std::vector<shell::Capability> capabilities() {', '    return {']
    for cap in capabilities:
        lines.append('        {%s, %s, %s, %s, %s, %s},' % (
            cxx_str(cap['identifier']), cxx_strings(cap.get('windows', [])),
            cxx_strings(cap.get('webviews', [])), 'true' if cap.get('local', True) else 'false',
            cxx_strings(cap.get('remote', {}).get('urls', [])), cxx_strings(cap['permissions'])))
    lines += ['    };', '}', '']

    lines += ['namespace {', 'shell::OriginCondition origin(const char* text) {',
              '    if (std::string_view(text) == "local") return shell::LocalOrigin{};',
              '    auto pattern = shell::UrlPattern::compile(text);',
              '    if (!pattern) shell::fatal(std::string("URL pattern ") + text);',
              '    return shell::RemoteOrigin{*pattern};', '}', '}  // namespace', '',
              'shell::GrantTable grant_table() {', '    shell::GrantTable t;',
              '    t.has_app_manifest = true;']
    for target, table in (('allowed', allowed), ('denied', denied)):
        for key, grants in table.items():
            items = ', '.join('{%s, %s, origin(%s)}' % (cxx_strings(g['windows']),
                                                       cxx_strings(g['webviews']),
                                                       cxx_str(g['origin'])) for g in grants)
            lines.append('    t.%s[%s] = {%s};' % (target, cxx_str(key), items))
    lines += ['    return t;', '}', '', '}  // namespace zandrel::build', '']

    def write(path, text):
        path = out / path
        if not path.exists() or path.read_text() != text:
            path.write_text(text)

    write('zandrel_config.h', header)
    write('zandrel_config.cpp', '\n'.join(lines))


if __name__ == '__main__':
    main()
