"""A first look at tarvik_core: its version and what each submodule offers."""
import tarvik_core

print("tarvik_core", tarvik_core.get_version())
for name in tarvik_core.__all__[1:]:
    sub = getattr(tarvik_core, name)
    print(f"  {name}: {', '.join(getattr(sub, '__all__', [])) or '(nothing yet)'}")
