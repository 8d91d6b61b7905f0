"""Builds the extension module of vennick_dat with CMake, the project's one
description of the build (python/CMakeLists.txt), for the interpreter that
runs this file. Metadata lives in pyproject.toml (the licence, MIT, with
LICENSE shipped in the wheel); the version is the CMake project's."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Everything setuptools writes goes under one directory of the build tree,
# not into the sources.
BUILD_BASE = ROOT / "build" / "python-wheel"
# CMake's build directory lies at the depth of build/test and build/dev, so
# that ccache (cmake/ccache.cmake) serves this build the objects that a build
# of the same type compiled there: scripts/test.d/50-python builds the wheel
# as RelWithDebInfo, like the test preset, and compiles nothing again.
CMAKE_BUILD_DIR = ROOT / "build" / "python-wheel-cmake"


def project_version() -> str:
    found = re.search(r"project\(vennick_dat VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if found is None:
        raise RuntimeError("no project version in CMakeLists.txt")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        module = Path(self.get_ext_fullpath(ext.name)).resolve()
        build_dir = CMAKE_BUILD_DIR
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        # Release unless the environment says otherwise, as CMake itself reads
        # CMAKE_BUILD_TYPE; CMake takes CMAKE_CXX_COMPILER_LAUNCHER (e.g. ccache)
        # from the environment too.
        build_type = os.environ.get("CMAKE_BUILD_TYPE") or "Release"
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
             f"-DCMAKE_BUILD_TYPE={build_type}",
             "-DVENNICK_DAT_PYTHON=ON",
             "-DVENNICK_DAT_BUILD_TESTS=OFF",
             "-DVENNICK_DAT_BUILD_TOOLS=OFF",
             "-DVENNICK_DAT_INSTALL=OFF",
             f"-DPython3_EXECUTABLE={sys.executable}",
             f"-DVENNICK_DAT_PYTHON_PACKAGE_DIR={module.parent}"],
            check=True)
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "vennick_dat_python", "-j", str(os.cpu_count() or 1)],
            check=True)
        if not module.exists():
            raise RuntimeError(f"CMake did not produce {module}")


BUILD_BASE.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
    ext_modules=[CMakeExtension("vennick_dat._core")],
    cmdclass={"build_ext": CMakeBuild},
)
