#!/usr/bin/python3
"""Joins the per-script variable subsets of Geologica into one variable TrueType font.

fontTools' merger drops the variation tables, so this joins the subsets by hand, keeping every
axis (wght 100-900, CRSV, SHRP, slnt): each extra subset adds its own glyphs (outlines, gvar
deltas, advance widths and their HVAR deltas, cmap entries, GDEF classes) and its layout
(lookups, features, language systems, feature variations, and the GDEF deltas of its kerning)
to the Latin subset. Glyphs that both subsets hold with the same outlines are taken from the
Latin one; a name held with different outlines is renamed in the added subset.

Nothing runs twice on a glyph both subsets hold: the added substitutions are cut down to the
added glyphs (and the marks they share), and the added kerning loses the pairs of two shared
glyphs that the base kerns already.

Input is the npm package of the variable font, made in a temporary directory with
`npm pack @fontsource-variable/geologica`:

    tools/merge_geologica.py fontsource-variable-geologica-5.3.0.tgz ui/Geologica.ttf ui/OFL.txt

Needs python3-fonttools and python3-brotli (Debian's /usr/bin/python3).
"""

import argparse
import copy
import io
import sys
import tarfile

from fontTools import subset
from fontTools.otlLib import builder as otl
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables as ot
from fontTools.varLib import varStore  # noqa: F401  (adds the VarStore helpers used below)

NO_VARIATION_INDEX = 0xFFFFFFFF
MARK_CLASS = 3


def load(tgz, subset_name, glyph_order=None):
    member = f"package/files/geologica-{subset_name}-full-normal.woff2"
    data = tgz.extractfile(member).read()
    font = TTFont(io.BytesIO(data), recalcTimestamp=False)  # the same bytes on every run
    if glyph_order is not None:
        # Before any other table is read, so every table decompiles with the new names.
        font.getGlyphOrder()
        font.setGlyphOrder(glyph_order)
    font.ensureDecompiled()
    return font


def same_glyphs(base, sub):
    """Names in both fonts whose outlines, deltas and advances agree (components included)."""
    shared = [n for n in sub.getGlyphOrder() if n in base["glyf"].glyphs]

    def own_data_equal(name):
        a, b = base["glyf"][name], sub["glyf"][name]
        return (a == b and base["hmtx"][name] == sub["hmtx"][name]
                and base["gvar"].variations.get(name, []) == sub["gvar"].variations.get(name, []))

    same = {n for n in shared if own_data_equal(n)}
    changed = True
    while changed:  # a composite is only the same when its components are
        changed = False
        for name in list(same):
            glyph = sub["glyf"][name]
            if glyph.isComposite() and any(c.glyphName not in same for c in glyph.components):
                same.discard(name)
                changed = True
    return same, [n for n in shared if n not in same]


def merge_orders(first, second):
    """One glyph order in which both orders stay as they are.

    Coverage tables list glyphs by glyph id, so both subsets' tables stay sorted. The subsets cut
    one font, so their orders agree and such an order exists.
    """
    after = {}
    for order in (first, second):
        for a, b in zip(order, order[1:]):
            after.setdefault(a, set()).add(b)
    rank = {n: i for i, n in enumerate(first)}
    rank.update({n: len(first) + i for i, n in enumerate(second) if n not in rank})
    waiting = {n: 0 for n in rank}
    for successors in after.values():
        for b in successors:
            waiting[b] += 1
    ready = sorted((n for n, count in waiting.items() if count == 0), key=rank.get)
    result = []
    while ready:
        name = ready.pop(0)
        result.append(name)
        for b in after.get(name, ()):
            waiting[b] -= 1
            if waiting[b] == 0:
                ready.append(b)
        ready.sort(key=rank.get)
    if len(result) != len(rank):
        sys.exit("merge_geologica: the subsets order their glyphs differently")
    return result


def merge_varstore(dst, src):
    """Appends src's deltas to dst; gives the map of src's variation indices into dst."""
    def key(region):
        return tuple((a.StartCoord, a.PeakCoord, a.EndCoord) for a in region.VarRegionAxis)

    regions = dst.VarRegionList.Region
    index = {key(r): i for i, r in enumerate(regions)}
    region_map = []
    for region in src.VarRegionList.Region:
        k = key(region)
        if k not in index:
            regions.append(region)
            index[k] = len(regions) - 1
        region_map.append(index[k])
    dst.VarRegionList.RegionCount = len(regions)

    outer_base = len(dst.VarData)
    mapping = {NO_VARIATION_INDEX: NO_VARIATION_INDEX}
    for outer, data in enumerate(src.VarData):
        data.VarRegionIndex = [region_map[i] for i in data.VarRegionIndex]
        data.VarRegionCount = len(data.VarRegionIndex)
        dst.VarData.append(data)
        for inner in range(len(data.Item)):
            mapping[(outer << 16) | inner] = ((outer_base + outer) << 16) | inner
    dst.VarDataCount = len(dst.VarData)
    if len(dst.VarData) > 0xFFFF:
        sys.exit("merge_geologica: too many delta sets")
    return mapping


def advance_map(font):
    """glyph name -> HVAR variation index of its advance width."""
    hvar = font["HVAR"].table
    if hvar.LsbMap or hvar.RsbMap:
        sys.exit("merge_geologica: HVAR side-bearing maps are not handled")
    if hvar.AdvWidthMap:
        return dict(hvar.AdvWidthMap.mapping)
    return {name: gid for gid, name in enumerate(font.getGlyphOrder())}  # implicit: outer 0


def layout_of_own_glyphs(tgz, subset_name, glyph_order, keep):
    """The subset's layout cut down to the glyphs in `keep`."""
    font = load(tgz, subset_name, glyph_order)
    # Without outlines the subsetter adds no components back to the kept glyphs.
    for tag in ("glyf", "loca", "gvar", "HVAR"):
        if tag in font:
            del font[tag]
    options = subset.Options()
    options.layout_features = ["*"]
    options.layout_scripts = ["*"]
    options.glyph_names = True
    options.notdef_outline = True
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.hinting = True
    options.legacy_kern = True
    options.prune_unicode_ranges = False
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=sorted(keep))
    subsetter.subset(font)
    return font


def pair_subtables(gpos):
    for lookup in gpos.LookupList.Lookup:
        for subtable in lookup.SubTable:
            inner = subtable.ExtSubTable if lookup.LookupType == 9 else subtable
            if isinstance(inner, ot.PairPos):
                yield lookup, subtable, inner


def pair_value(inner, first, second):
    """The (Value1, Value2) that a pair subtable gives, or None when it does not kern the pair."""
    if inner.Format == 1:
        if first not in inner.Coverage.glyphs:
            return None
        pair_set = inner.PairSet[inner.Coverage.glyphs.index(first)]
        for record in pair_set.PairValueRecord:
            if record.SecondGlyph == second:
                return getattr(record, "Value1", None), getattr(record, "Value2", None)
        return None
    if first not in inner.Coverage.glyphs:
        return None
    row = inner.Class1Record[inner.ClassDef1.classDefs.get(first, 0)]
    record = row.Class2Record[inner.ClassDef2.classDefs.get(second, 0)]
    return getattr(record, "Value1", None), getattr(record, "Value2", None)


def is_kerning(value):
    return value is not None and not all(v is None or not any(vars(v).values()) for v in value)


def kerned_pairs(gpos):
    """A test for pairs that some pair lookup of `gpos` kerns."""
    subtables = [inner for _, _, inner in pair_subtables(gpos)]
    firsts = [set(inner.Coverage.glyphs) for inner in subtables]

    def kerned(first, second):
        return any(first in cov and is_kerning(pair_value(inner, first, second))
                   for inner, cov in zip(subtables, firsts))
    return kerned


def drop_shared_pairs(gpos, shared, glyph_order, base_kerns):
    """Removes from the pair lookups the pairs of two `shared` glyphs that the base kerns too.

    A class-kerning subtable cannot leave out single pairs, so a first glyph with such a pair
    moves to a glyph-pair subtable, put before it, that lists the pairs it keeps.
    """
    def twice(first, second):
        return first in shared and second in shared and base_kerns(first, second)

    glyph_map = {n: i for i, n in enumerate(glyph_order)}
    for lookup in gpos.LookupList.Lookup:
        subtables = []
        extension = lookup.LookupType == 9
        for subtable in lookup.SubTable:
            inner = subtable.ExtSubTable if extension else subtable
            if not isinstance(inner, ot.PairPos):
                subtables.append(subtable)
                continue
            coverage = inner.Coverage.glyphs
            if inner.Format == 1:
                keep = []
                for first, pair_set in zip(coverage, inner.PairSet):
                    pair_set.PairValueRecord = [r for r in pair_set.PairValueRecord
                                                if not twice(first, r.SecondGlyph)]
                    pair_set.PairValueCount = len(pair_set.PairValueRecord)
                    if pair_set.PairValueRecord:
                        keep.append((first, pair_set))
                inner.Coverage.glyphs = [g for g, _ in keep]
                inner.PairSet = [p for _, p in keep]
                inner.PairSetCount = len(inner.PairSet)
                if keep:
                    subtables.append(subtable)
                continue
            moved, pairs = set(), {}
            for first in (g for g in coverage if g in shared):
                values = {second: pair_value(inner, first, second) for second in glyph_order}
                if not any(twice(first, s) and is_kerning(v) for s, v in values.items()):
                    continue
                moved.add(first)
                for second, value in values.items():
                    if is_kerning(value) and not twice(first, second):
                        pairs[(first, second)] = value
            if pairs:
                explicit = otl.buildPairPosGlyphsSubtable(pairs, glyph_map, inner.ValueFormat1,
                                                          inner.ValueFormat2)
                subtables.append(wrap_extension(explicit) if extension else explicit)
            inner.Coverage.glyphs = [g for g in coverage if g not in moved]
            if inner.Coverage.glyphs:
                subtables.append(subtable)
        lookup.SubTable = subtables
        lookup.SubTableCount = len(subtables)


def wrap_extension(subtable):
    extension = ot.ExtensionPos()
    extension.Format = 1
    extension.ExtensionLookupType = 2
    extension.ExtSubTable = subtable
    return extension


def walk_lookup_records(lookup, fn):
    """Calls fn on every nested-lookup record (SubstLookupRecord, PosLookupRecord) of a lookup."""
    def visit(obj):
        if isinstance(obj, list):
            for item in obj:
                visit(item)
        elif isinstance(obj, (ot.SubstLookupRecord, ot.PosLookupRecord)):
            fn(obj)
        elif isinstance(obj, ot.BaseTable):
            for conv in obj.getConverters():
                value = getattr(obj, conv.name, None)
                if value is not None:
                    visit(value)
    visit(lookup)


def lang_systems(script):
    if script.DefaultLangSys is not None:
        yield "dflt", script.DefaultLangSys
    for record in script.LangSysRecord:
        yield record.LangSysTag, record.LangSys


def conditions(record):
    return tuple((c.Format, c.AxisIndex, c.FilterRangeMinValue, c.FilterRangeMaxValue)
                 for c in record.ConditionSet.ConditionTable)


def resolve_langsys(table, script_tag, lang_tag):
    """The language system a shaper uses for script and language: the script's default when
    the language has none, the DFLT script when the script is missing."""
    scripts = {r.ScriptTag: r.Script for r in table.ScriptList.ScriptRecord}
    script = scripts.get(script_tag) or scripts.get("DFLT")
    if script is None:
        return None
    return dict(lang_systems(script)).get(lang_tag) or script.DefaultLangSys


def merge_layout(dst, src, mark_set_offset):
    """Joins src's lookups and features into dst (GSUB or GPOS tables, already renamed).

    Shapers take one feature per tag from a language system, so features of the same tag are
    joined into one feature instead of being listed side by side.
    """
    lookup_offset = len(dst.LookupList.Lookup)
    for lookup in src.LookupList.Lookup:
        def shift(record):
            record.LookupListIndex += lookup_offset
        walk_lookup_records(lookup, shift)
        if lookup.LookupFlag & 0x0010:  # UseMarkFilteringSet
            lookup.MarkFilteringSet += mark_set_offset
        dst.LookupList.Lookup.append(lookup)
    dst.LookupList.LookupCount = len(dst.LookupList.Lookup)

    # Every feature of both tables as (side, index) -> (tag, lookups); src lookups shifted.
    features = {}
    for side, table, offset in (("dst", dst, 0), ("src", src, lookup_offset)):
        for i, record in enumerate(table.FeatureList.FeatureRecord):
            features[(side, i)] = (record.FeatureTag,
                                   [x + offset for x in record.Feature.LookupListIndex])

    # The alternate lookups of a feature under each condition set, from FeatureVariations.
    dst_variations = getattr(dst, "FeatureVariations", None)
    src_variations = getattr(src, "FeatureVariations", None)
    condition_sets = []
    alternates = []  # per condition set: (side, index) -> lookups
    if dst_variations:
        for record in dst_variations.FeatureVariationRecord:
            condition_sets.append(record.ConditionSet)
            alternates.append({("dst", s.FeatureIndex): list(s.Feature.LookupListIndex)
                               for s in record.FeatureTableSubstitution.SubstitutionRecord})
    if src_variations:
        position = {conditions(r): k for k, r in enumerate(
            dst_variations.FeatureVariationRecord)} if dst_variations else {}
        for record in src_variations.FeatureVariationRecord:
            k = position.get(conditions(record))
            if k is None:
                sys.exit("merge_geologica: feature variation conditions differ between subsets")
            for s in record.FeatureTableSubstitution.SubstitutionRecord:
                alternates[k][("src", s.FeatureIndex)] = [
                    x + lookup_offset for x in s.Feature.LookupListIndex]

    # Each language system of either table gets, per tag, the union of both sides' features.
    wanted = {}  # script -> set of language tags
    for table in (dst, src):
        for record in table.ScriptList.ScriptRecord:
            if record.Script.LangSysRecord and record.Script.DefaultLangSys is None:
                sys.exit(f"merge_geologica: script {record.ScriptTag} has no default")
            tags = wanted.setdefault(record.ScriptTag, set())
            tags.update(tag for tag, _ in lang_systems(record.Script))

    combined = {}  # (tag, members) -> new feature, members being the joined features
    plan = {}  # (script, language) -> list of (tag, members)
    for script_tag, lang_tags in wanted.items():
        for lang_tag in lang_tags:
            by_tag = {}
            for side, table in (("dst", dst), ("src", src)):
                langsys = resolve_langsys(table, script_tag, lang_tag)
                if langsys is None:
                    continue
                if langsys.ReqFeatureIndex != 0xFFFF:
                    sys.exit("merge_geologica: required features are not handled")
                for i in langsys.FeatureIndex:
                    by_tag.setdefault(features[(side, i)][0], set()).add((side, i))
            plan[(script_tag, lang_tag)] = [(tag, frozenset(m)) for tag, m in by_tag.items()]
            for item in plan[(script_tag, lang_tag)]:
                combined[item] = None

    order = sorted(combined, key=lambda item: (item[0], sorted(item[1])))
    records = []
    for n, (tag, members) in enumerate(order):
        combined[(tag, members)] = n
        record = ot.FeatureRecord()
        record.FeatureTag = tag
        record.Feature = ot.Feature()
        record.Feature.FeatureParams = None
        record.Feature.LookupListIndex = sorted({x for m in members for x in features[m][1]})
        record.Feature.LookupCount = len(record.Feature.LookupListIndex)
        records.append(record)
    dst.FeatureList.FeatureRecord = records
    dst.FeatureList.FeatureCount = len(records)

    script_records = []
    for script_tag in sorted(wanted):
        script = ot.Script()
        script.DefaultLangSys = None
        script.LangSysRecord = []
        for lang_tag in sorted(wanted[script_tag]):
            langsys = ot.LangSys()
            langsys.LookupOrder = None
            langsys.ReqFeatureIndex = 0xFFFF
            langsys.FeatureIndex = sorted(combined[item] for item in plan[(script_tag, lang_tag)])
            langsys.FeatureCount = len(langsys.FeatureIndex)
            if lang_tag == "dflt":
                script.DefaultLangSys = langsys
            else:
                record = ot.LangSysRecord()
                record.LangSysTag, record.LangSys = lang_tag, langsys
                script.LangSysRecord.append(record)
        script.LangSysCount = len(script.LangSysRecord)
        record = ot.ScriptRecord()
        record.ScriptTag, record.Script = script_tag, script
        script_records.append(record)
    dst.ScriptList.ScriptRecord = script_records
    dst.ScriptList.ScriptCount = len(script_records)

    if dst_variations or src_variations:
        variations = dst_variations or copy.deepcopy(src_variations)
        variation_records = []
        for condition_set, alternate in zip(condition_sets, alternates):
            subs = []
            for (tag, members), n in sorted(combined.items(), key=lambda kv: kv[1]):
                if not any(m in alternate for m in members):
                    continue
                sub = ot.FeatureTableSubstitutionRecord()
                sub.FeatureIndex = n
                sub.Feature = ot.Feature()
                sub.Feature.FeatureParams = None
                sub.Feature.LookupListIndex = sorted(
                    {x for m in members for x in alternate.get(m, features[m][1])})
                sub.Feature.LookupCount = len(sub.Feature.LookupListIndex)
                subs.append(sub)
            record = ot.FeatureVariationRecord()
            record.ConditionSet = condition_set
            record.FeatureTableSubstitution = ot.FeatureTableSubstitution()
            record.FeatureTableSubstitution.Version = 0x00010000
            record.FeatureTableSubstitution.SubstitutionRecord = subs
            record.FeatureTableSubstitution.SubstitutionCount = len(subs)
            variation_records.append(record)
        variations.FeatureVariationRecord = variation_records
        variations.FeatureVariationCount = len(variation_records)
        dst.FeatureVariations = variations


def merge_gdef(dst, src):
    """Classes, mark sets and kerning deltas of src into dst; gives the mark set offset."""
    if src.LigCaretList or src.AttachList:
        sys.exit("merge_geologica: ligature carets or attachment points in the added subset")
    if src.GlyphClassDef:
        dst.GlyphClassDef.classDefs.update(src.GlyphClassDef.classDefs)
    if src.MarkAttachClassDef:
        if not dst.MarkAttachClassDef:
            dst.MarkAttachClassDef = copy.deepcopy(src.MarkAttachClassDef)
        for name, cls in src.MarkAttachClassDef.classDefs.items():
            dst.MarkAttachClassDef.classDefs.setdefault(name, cls)
    offset = 0
    if getattr(src, "MarkGlyphSetsDef", None):
        offset = len(dst.MarkGlyphSetsDef.Coverage)
        dst.MarkGlyphSetsDef.Coverage += src.MarkGlyphSetsDef.Coverage
        dst.MarkGlyphSetsDef.MarkSetCount = len(dst.MarkGlyphSetsDef.Coverage)
    return offset


def add_subset(base, tgz, subset_name):
    probe = load(tgz, subset_name)
    if [(a.axisTag, a.minValue, a.defaultValue, a.maxValue) for a in probe["fvar"].axes] != \
            [(a.axisTag, a.minValue, a.defaultValue, a.maxValue) for a in base["fvar"].axes]:
        sys.exit(f"merge_geologica: {subset_name} has other axes")
    same, clashing = same_glyphs(base, probe)
    base_advances = advance_map(base)  # before the glyph order changes
    taken = set(base.getGlyphOrder()) | set(probe.getGlyphOrder())
    rename = {}
    for name in clashing:
        new = f"{name}.{subset_name}"
        while new in taken:
            new += "_"
        taken.add(new)
        rename[name] = new
    order = [rename.get(n, n) for n in probe.getGlyphOrder()]
    sub = load(tgz, subset_name, order)
    added = [n for n in order if n not in same]

    glyf, hmtx, gvar = base["glyf"], base["hmtx"], base["gvar"]
    for name in added:
        glyf.glyphs[name] = sub["glyf"][name]
        hmtx.metrics[name] = sub["hmtx"][name]
        variations = sub["gvar"].variations.get(name, [])
        if variations:
            gvar.variations[name] = variations
    base.setGlyphOrder(merge_orders(base.getGlyphOrder(), order))

    for table in base["cmap"].tables:
        if not hasattr(table, "cmap"):  # format 14 holds variation sequences, not a map
            continue
        src_table = sub["cmap"].getcmap(table.platformID, table.platEncID)
        if src_table is None:
            continue
        for code, name in src_table.cmap.items():
            if table.format == 4 and code > 0xFFFF:
                continue
            table.cmap.setdefault(code, name)

    # Advance-width deltas of the added glyphs.
    hvar = base["HVAR"].table
    sub_advances = advance_map(sub)
    sub_store = sub["HVAR"].table.VarStore
    used = sub_store.subset_varidxes({sub_advances[n] for n in added})
    store_map = merge_varstore(hvar.VarStore, sub_store)
    for name in added:
        base_advances[name] = store_map[used[sub_advances[name]]]
    hvar.AdvWidthMap = ot.VarIdxMap()
    hvar.AdvWidthMap.mapping = base_advances

    # Substitutions: only the added glyphs' (and the marks they share with the base), so a
    # rule that both subsets hold does not run twice.
    marks = {n for n in same if sub["GDEF"].table.GlyphClassDef.classDefs.get(n) == MARK_CLASS}
    layout = layout_of_own_glyphs(tgz, subset_name, order, set(added) | marks | {".notdef"})
    # Positioning: all of it, less the pairs of shared glyphs that the base kerns already.
    gpos, src_gdef, gdef = sub["GPOS"].table, sub["GDEF"].table, base["GDEF"].table
    drop_shared_pairs(gpos, same, sub.getGlyphOrder(), kerned_pairs(base["GPOS"].table))
    used = set()
    gpos.collect_device_varidxes(used)
    gpos.remap_device_varidxes(src_gdef.VarStore.subset_varidxes(used))
    gpos.remap_device_varidxes(merge_varstore(gdef.VarStore, src_gdef.VarStore))
    mark_set_offset = merge_gdef(gdef, src_gdef)
    merge_layout(base["GSUB"].table, layout["GSUB"].table, mark_set_offset)
    merge_layout(base["GPOS"].table, gpos, mark_set_offset)
    return len(added), sorted(rename.values())


def optimise_stores(font):
    gdef = font["GDEF"].table
    device_map = gdef.VarStore.optimize()
    gdef.remap_device_varidxes(device_map)
    font["GPOS"].table.remap_device_varidxes(device_map)

    hvar = font["HVAR"].table
    advance = hvar.VarStore.optimize()
    hvar.AdvWidthMap.mapping = {n: advance[v] for n, v in hvar.AdvWidthMap.mapping.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("package", help="the .tgz made by npm pack @fontsource-variable/geologica")
    ap.add_argument("out", help="the TrueType file to write")
    ap.add_argument("licence", help="where to copy the font's licence")
    ap.add_argument("--subsets", default="cyrillic,cyrillic-ext",
                    help="subsets joined to the Latin one (default: %(default)s)")
    args = ap.parse_args()

    with tarfile.open(args.package) as tgz:
        base = load(tgz, "latin")
        for name in args.subsets.split(","):
            count, renamed = add_subset(base, tgz, name)
            print(f"{name}: {count} glyphs added, renamed: {', '.join(renamed) or 'none'}")
        licence = tgz.extractfile("package/LICENSE").read()

    optimise_stores(base)
    # The default instance is Thin, so the legacy family is "Geologica Thin"; the typographic
    # names let font pickers file it under "Geologica".
    name = base["name"]
    name.setName("Geologica", 16, 3, 1, 0x409)
    name.setName(name.getDebugName(17) or "Thin", 17, 3, 1, 0x409)
    base["OS/2"].recalcUnicodeRanges(base)
    base["OS/2"].ulCodePageRange1 |= 1 << 2  # Cyrillic (1251)
    base.flavor = None
    base.save(args.out)
    with open(args.licence, "wb") as f:
        f.write(licence)


if __name__ == "__main__":
    main()
