/*
 * Each kind of light hands itself to the LightRenderer call for its own kind.
 */
#include "scene/lightsources.h"

void DirectionalLight::display(LightRenderer* r) const { r->render_directional_light(this); }
void PointLight::display(LightRenderer* r) const { r->render_pointlight(this); }
void SpotLight::display(LightRenderer* r) const { r->render_spotlight(this); }
