"""Which web-process extension the program loads: the installed program only the installed one,
a program of the build tree the one beside it, never one found through the build folder's path.
The real client in the sandbox; the installed one in a private overlay of the install prefix."""

import contextlib
import pathlib
import shutil
import tempfile

import e2e
from e2e import check

EXTENSION = "zandrel-webext.so"


def build_dir(t):
    return pathlib.Path(t.client_path).resolve().parent


def install_prefix(t):
    args = list(t.args)
    check("--install-prefix" in args, "pass --install-prefix PATH")
    return pathlib.Path(args[args.index("--install-prefix") + 1])


def has_invoke(t, client_path):
    """Whether the site's page of that program has the page-side invoke function."""
    since = e2e.mark()
    client = t.start("client", [client_path])
    load = e2e.wait_report(since=since, page="dashboard", event="load", timeout=40)
    client.stop()
    return load["invoke"]


@contextlib.contextmanager
def writable_overlay(folder):
    """The folder as it is, writable for the sandbox alone while the block runs."""
    check(folder.is_dir(), f"{folder} does not exist")
    scratch = pathlib.Path(tempfile.mkdtemp(dir=e2e.sandbox_dir()))
    e2e.run(["mount", "-t", "tmpfs", "tmpfs", scratch])
    try:
        (scratch / "upper").mkdir()
        (scratch / "work").mkdir()
        e2e.run(["mount", "-t", "overlay", "overlay", "-o",
                 f"lowerdir={folder},upperdir={scratch}/upper,workdir={scratch}/work", folder])
        try:
            yield folder
        finally:
            e2e.run(["umount", "--lazy", folder])
    finally:
        e2e.run(["umount", "--lazy", scratch])


def the_binary_names_no_extension_folder_of_the_build(t):
    # (Its debug information still names the folder it was compiled in.)
    path = build_dir(t) / "webext"
    check(str(path).encode() not in pathlib.Path(t.client_path).read_bytes(),
          f"the binary holds the build tree's extension folder {path}")


def a_binary_elsewhere_loads_no_extension_of_the_build_tree(t):
    check(has_invoke(t, t.client_path), "the build tree's program has no page-side invoke")
    elsewhere = e2e.sandbox_dir() / "elsewhere"
    elsewhere.mkdir(exist_ok=True)
    shutil.copy2(t.client_path, elsewhere / "zandrel")
    check(not has_invoke(t, elsewhere / "zandrel"),
          "a copy outside the build tree loaded the build tree's extension")


def the_installed_binary_loads_only_the_installed_extension(t):
    prefix = install_prefix(t)
    with writable_overlay(prefix):
        binary = prefix / "bin" / "zandrel"
        binary.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(t.client_path, binary)
        # Nothing installed yet: the build tree's extension is there, and must not be used.
        check((build_dir(t) / "webext" / EXTENSION).exists(), "no extension in the build tree")
        check(not has_invoke(t, binary), "the installed program loaded the build tree's extension")
        installed = prefix / "lib" / "zandrel" / "webext"
        installed.mkdir(parents=True, exist_ok=True)
        shutil.copy2(build_dir(t) / "webext" / EXTENSION, installed / EXTENSION)
        check(has_invoke(t, binary), "the installed program did not load its installed extension")
        t.stop_all()


e2e.run_e2e_test(the_binary_names_no_extension_folder_of_the_build,
                 a_binary_elsewhere_loads_no_extension_of_the_build_tree,
                 the_installed_binary_loads_only_the_installed_extension)
