#!/usr/bin/env python3
"""Writes mesh.sdl: a torus as an indexed triangle set, shown twice under a
rotation and an uneven scaling, once with smooth normals and once flat.

    examples/make_mesh.py          # rewrites mesh.sdl
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

RING, TUBE = 40, 20        # segments round the ring and round the tube
R, r = 1.0, 0.42           # ring and tube radius


def torus():
    """Vertices and triangles of a torus round the z axis, faces outwards."""
    points, triangles = [], []
    for i in range(RING):
        a = 2 * math.pi * i / RING
        for j in range(TUBE):
            b = 2 * math.pi * j / TUBE
            d = R + r * math.cos(b)
            points.append((d * math.cos(a), d * math.sin(a), r * math.sin(b)))
    for i in range(RING):
        for j in range(TUBE):
            p = i * TUBE + j
            q = ((i + 1) % RING) * TUBE + j
            p1 = i * TUBE + (j + 1) % TUBE
            q1 = ((i + 1) % RING) * TUBE + (j + 1) % TUBE
            triangles += [(p, q, q1), (p, q1, p1)]
    return points, triangles


def fmt(v):
    return "%.5g" % v


def main():
    points, triangles = torus()
    coords = ",\n        ".join(
        ", ".join(" ".join(fmt(c) for c in p) for p in points[k:k + 6])
        for k in range(0, len(points), 6))
    indices = ",\n        ".join(
        ", ".join(" ".join(str(i) for i in t) for t in triangles[k:k + 10])
        for k in range(0, len(triangles), 10))
    text = f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- A triangle mesh: a torus of {len(triangles)} triangles (written by make_mesh.py), shown
     twice under the same rotation and the same uneven scaling (squashed to
     half its thickness). Without normals in the file, the normals are
     computed from the faces: smooth="true" averages them at each vertex and
     interpolates them over each triangle, smooth="false" gives every
     triangle its own flat normal. The surface is a weighted mix of a matte
     colour and a mirror. Transformations nest: the outermost applies last.
     Render with: build/bin/render examples/mesh.sdl mesh.png -->
<Sdl>
  <Cameras>
    <Camera name="main" position="0 3.2 7" direction="0 -0.42 -1" up="0 1 0" fovy="42"/>
  </Cameras>

  <Lights>
    <DirectionalLight name="sun" direction="-0.5 -1 -0.7" intensity="0.7"/>
    <PointLight name="rim" position="3 8 -6" intensity="0.35" color="0.8 0.85 1"/>
  </Lights>

  <Geometry>
    <IndexedTriangleSet name="smooth_torus" smooth="true"
        coordinates="{coords}"
        coordinateIndices="{indices}"/>
    <IndexedTriangleSet name="flat_torus" smooth="false"
        coordinates="{coords}"
        coordinateIndices="{indices}"/>
    <IndexedTriangleSet name="floor" smooth="false"
        coordinates="-8 0 -8, 8 0 -8, 8 0 8, -8 0 8"
        coordinateIndices="0 2 1, 0 3 2"/>
  </Geometry>

  <Materials>
    <DiffuseMaterial name="clay" color="0.85 0.55 0.3"/>
    <PhongMaterial name="gloss" color="1 1 1" shininess="25"/>
    <LinearCombinedMaterial name="glaze" material1="clay" weight1="0.8"
                            material2="gloss" weight2="0.2"/>
    <DiffuseMaterial name="floor_grey" color="0.55 0.6 0.62"/>
  </Materials>

  <Scene camera="main" lights="sun, rim" background="0.16 0.18 0.24">
    <Shape geometry="floor" material="floor_grey"/>
    <Translate vector="-1.6 1 0">
      <Rotate axis="1 0.3 0" angle="-65">
        <Scale scale="1 1 0.5">
          <Shape geometry="smooth_torus" material="glaze"/>
        </Scale>
      </Rotate>
    </Translate>
    <Translate vector="1.6 1 0">
      <Rotate axis="1 0.3 0" angle="-65">
        <Scale scale="1 1 0.5">
          <Shape geometry="flat_torus" material="glaze"/>
        </Scale>
      </Rotate>
    </Translate>
  </Scene>
</Sdl>
"""
    with open(os.path.join(HERE, "mesh.sdl"), "w") as f:
        f.write(text)
    print("wrote mesh.sdl:", len(points), "vertices,", len(triangles), "triangles")


if __name__ == "__main__":
    main()
