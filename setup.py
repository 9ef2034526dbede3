"""The extension of `pip install .` (pyproject.toml): probix._client from python/src, built with the
headers of this tree against the platform library of an installed probix package, or of the
build that PROBIX_PLATFORM_DIR names (for example build/release/platform)."""

import os
import pathlib
import sysconfig

from setuptools import Extension, setup

HERE = pathlib.Path(__file__).resolve().parent


def platform_dir():
    chosen = os.environ.get("PROBIX_PLATFORM_DIR")
    if chosen:
        return pathlib.Path(chosen).resolve()
    arch = sysconfig.get_config_var("MULTIARCH") or ""
    for candidate in (pathlib.Path("/usr/lib") / arch / "probix", pathlib.Path("/usr/lib/probix")):
        if (candidate / "libprobix-platform.so").exists():
            return candidate
    raise SystemExit("probix: no platform library: install the probix package, or set "
                     "PROBIX_PLATFORM_DIR to a build's platform folder (build/release/platform)")


os.makedirs(HERE / "build" / "pip", exist_ok=True)
library = platform_dir()
client = Extension(
    "probix._client",
    sources=[
        "python/src/client_module.cpp",
        "python/src/apartment.cpp",
        "python/src/com_error.cpp",
        "python/src/members.cpp",
        "python/src/conversions.cpp",
        "python/src/dispatch_object.cpp",
        "python/src/echo_object.cpp",
    ],
    include_dirs=[str(HERE / d) for d in ("platform/include", "platform", ".", "client")],
    library_dirs=[str(library)],
    libraries=["probix-platform"],
    runtime_library_dirs=[str(library)],
    extra_compile_args=["-std=c++20", "-fvisibility=hidden"],
    language="c++",
)

setup(
    ext_modules=[client],
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
