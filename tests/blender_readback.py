# Opens each file named in Blender (glTF, FBX, Collada, OBJ by extension, each into an empty scene) and prints
# one line "INSPECT <json>": per file its objects (name, type, parent, world position, dimensions, custom
# properties, faces), materials (metallic, specular, backface culling) and images. With --export, each glTF file is
# written again as Blender's glTF exporter writes it, custom properties on, to FILE.blender.glb (as a
# modder's round trip through Blender does); --edges also exports loose edges (the wires' lines, which
# Blender leaves out unless its "Loose Edges" option is ticked).
# Usage: blender -b --factory-startup --python blender_readback.py -- [--export [--edges]] FILE...
import json
import sys

import bpy
import numpy

# Blender 3.4's glTF importer uses numpy.bool, which numpy 1.24 removed.
numpy.bool = bool


def value(v):
    if isinstance(v, (int, float, str, bool)):
        return v
    try:
        return [value(x) for x in v]
    except TypeError:
        return str(v)


def inspect(path, export, edges):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    extension = path.rsplit('.', 1)[-1].lower()
    if extension in ('glb', 'gltf'):
        bpy.ops.import_scene.gltf(filepath=path)
    elif extension == 'fbx':
        bpy.ops.import_scene.fbx(filepath=path)
    elif extension == 'dae':
        bpy.ops.wm.collada_import(filepath=path)
    elif extension == 'obj':
        bpy.ops.wm.obj_import(filepath=path)
    objects = []
    for o in bpy.data.objects:
        entry = {
            'name': o.name,
            'type': o.type,
            'parent': o.parent.name if o.parent else '',
            'world': list(o.matrix_world.translation),
            'matrix': [value(row) for row in o.matrix_world],
            'dimensions': list(o.dimensions),
            'properties': {k: value(v) for k, v in o.items() if not k.startswith('_')},
        }
        if o.type == 'MESH':
            entry['faces'] = len(o.data.polygons)
            entry['mesh'] = o.data.name
        objects.append(entry)
    materials = []
    for m in bpy.data.materials:
        entry = {'name': m.name, 'culled': m.use_backface_culling}
        for n in (m.node_tree.nodes if m.node_tree else []):
            if n.type == 'BSDF_PRINCIPLED':
                entry['metallic'] = n.inputs['Metallic'].default_value
                entry['specular'] = n.inputs['Specular'].default_value
        materials.append(entry)
    result = {'file': path, 'objects': objects, 'materials': materials,
              'images': [i.name for i in bpy.data.images]}
    if export and extension in ('glb', 'gltf'):
        result['exported'] = path + '.blender.glb'
        bpy.ops.export_scene.gltf(filepath=result['exported'], export_format='GLB', export_extras=True,
                                  use_mesh_edges=edges)
    return result


arguments = sys.argv[sys.argv.index('--') + 1:]
export = '--export' in arguments
edges = '--edges' in arguments
files = [a for a in arguments if a not in ('--export', '--edges')]
print('INSPECT ' + json.dumps([inspect(f, export, edges) for f in files]))
